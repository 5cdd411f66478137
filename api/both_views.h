// The left-right check of a run (Options::occlusions): the pair solved for
// the left and for the right view, and the left view's map checked against
// the right one's (core/occlusions.h).
//
// The right view is the pair swapped and mirrored horizontally: its left
// image is the right image mirrored, its right image the left one mirrored,
// so that right pixel (r, x) is mirrored pixel (r, W - 1 - x) and its match
// left pixel (r, x + d) lies d columns to the left in the mirrored images,
// as the solvers expect. The same solver, energy and border rule apply; the
// labels, mirrored back, are the right view's labels in the right image's
// columns.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

namespace kestrel::detail {

// A solver (runHierarchicalSolver or runCanonicalSolver).
using ViewSolver = Result (*)(const cv::Mat& left, const cv::Mat& right, const Options& options,
                              Observer& observer);

// Solves both views with the solver and returns the left view's result with
// the check applied: subpixel the checked map (the left view's sub-pixel
// map, or its labels, with Mark's NaN or Fill's values), depth the checked
// labels (0 where a pixel has no disparity), seconds the wall time of both
// views and the check; disparity, energy and trace as the left view's solve
// gave them. Options resolved (threads >= 1) and checked, occlusions not
// Off. With the reference path or one thread the views run one after the
// other on the calling thread; otherwise concurrently, the left view on the
// calling thread with threads - threads / 2 threads, the right view on a
// thread of its own with threads / 2. The observer receives the left view's
// events and stop requests on the calling thread, and onFinish once, with
// the result returned. When either view fails (or the observer asks to
// stop), the other stops as a stop request would stop it, and the failure
// (kestrel::Stopped) is thrown.
Result solveBothViews(const cv::Mat& left, const cv::Mat& right, const Options& options,
                      Observer& observer, ViewSolver solver);

// Bytes a run of solveBothViews holds beyond what one view's solve holds
// (solverBytes, the input images included), for a pair of rows x cols
// pixels: the other view's solve when the two run concurrently, else the
// mirrored pair; and the maps the check keeps.
std::uint64_t bothViewsExtraBytes(int rows, int cols, const Options& options,
                                  std::uint64_t solverBytes);

}  // namespace kestrel::detail
