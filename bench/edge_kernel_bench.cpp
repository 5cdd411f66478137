// Times the accelerated edge-message kernel alone: nanoseconds per message
// for random messages whose four pixels hold `count` candidates of N labels
// each, under each kernel policy, in both directions. The inputs imitate a
// level's: costs in [0, 26.1), node messages in [-3, 3), edge messages in
// [-6, 6), smoothness W = 1, T = 10.
//
// Usage: edge_kernel_bench [N COUNT ...] (default: 16 6  16 12  64 16  64 64)
// Output, one line per case: N COUNT STRIDE POLICY NS_PER_MESSAGE, in
// processor time of the thread (steadier than wall time on a busy machine).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/kernel_dispatch.h"
#include "core/label_lists.h"
#include "core/smoothness.h"
#include "hierarchical/accelerated_message_kernels.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

using kestrel::detail::EdgeKernelScratch;
using kestrel::detail::EdgeLists;
using kestrel::detail::EdgeMessageInputs;
using kestrel::detail::LabelList;
using kestrel::detail::MessageDirection;

// One message's inputs: every array at its compact size, `copies` times
// over so that the runs read memory as a level does rather than one cache
// line set.
struct Inputs {
  int stride;
  std::vector<float> vectors;   // 8 vectors of S per message
  std::vector<float> messages;  // 4 messages of S x S per message (opposite, sides, out)
  std::vector<uint8_t> labels;  // the four pixels' lists, S each
  int messagesCount;

  Inputs(int labelsCount, int count, int copies, std::mt19937& rng)
      : stride(kestrel::detail::labelListStride(count)), messagesCount(copies) {
    const std::size_t S = stride;
    vectors.resize(copies * 8 * S);
    messages.resize(copies * 4 * S * S);
    labels.resize(copies * 4 * S, 0);
    std::uniform_real_distribution<float> cost(0.0f, 26.1f), node(-1.0f, 1.0f), edge(-0.5f, 0.5f);
    for (int m = 0; m < copies; ++m) {
      for (int v = 0; v < 8; ++v) {
        for (std::size_t i = 0; i < S; ++i) {
          vectors[(m * 8 + v) * S + i] = v >= 6 ? cost(rng) : node(rng);
        }
      }
      for (std::size_t i = 0; i < 4 * S * S; ++i) messages[m * 4 * S * S + i] = edge(rng);
      for (int p = 0; p < 4; ++p) {
        std::vector<int> all(labelsCount);
        for (int k = 0; k < labelsCount; ++k) all[k] = k;
        std::shuffle(all.begin(), all.end(), rng);
        std::sort(all.begin(), all.begin() + count);
        for (int i = 0; i < count; ++i) labels[(m * 4 + p) * S + i] = static_cast<uint8_t>(all[i]);
      }
    }
  }
  EdgeMessageInputs inputs(int m) {
    const std::size_t S = stride;
    float* v = vectors.data() + m * 8 * S;
    float* e = messages.data() + m * 4 * S * S;
    return {v, v + S, v + 2 * S, v + 3 * S, v + 4 * S, v + 5 * S,
            e, e + S * S, e + 2 * S * S, v + 6 * S, v + 7 * S, e + 3 * S * S};
  }
  EdgeLists lists(int m, int count) const {
    const std::size_t S = stride;
    const uint8_t* l = labels.data() + m * 4 * S;
    return {LabelList{count, l}, LabelList{count, l + S}, LabelList{count, l + 2 * S},
            LabelList{count, l + 3 * S}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<int, int>> cases;
  for (int i = 1; i + 1 < argc; i += 2) cases.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
  if (cases.empty()) cases = {{16, 6}, {16, 12}, {64, 16}, {64, 64}};
  std::mt19937 rng(1);
  for (const auto& [labels, count] : cases) {
    if (labels < 2 || labels > kestrel::detail::kMaxLabelCount || count < 1 || count > labels) {
      std::fprintf(stderr, "%s: bad case N = %d, count = %d\n", argv[0], labels, count);
      return 2;
    }
    const int copies = std::max(16, 4096 / (count * count));
    Inputs in(labels, count, copies, rng);
    const kestrel::detail::SmoothnessTable smoothness(labels, std::min(10, labels - 1), 1.0f);
    EdgeKernelScratch scratch(in.stride);
    for (const kestrel::detail::KernelPolicy policy : kestrel::detail::runnableKernelPolicies()) {
      kestrel::detail::forceScalarKernels(policy == kestrel::detail::KernelPolicy::kScalar);
      const int rounds = std::max(1, 2000000 / (count * count * copies));
      const double start = threadSeconds();
      for (int r = 0; r < rounds; ++r) {
        for (int m = 0; m < copies; ++m) {
          kestrel::detail::sendEdgeMessageAccelerated<MessageDirection::kDownRight>(
              in.inputs(m), in.lists(m, count), smoothness, scratch);
          kestrel::detail::sendEdgeMessageAccelerated<MessageDirection::kUpLeft>(
              in.inputs(m), in.lists(m, count), smoothness, scratch);
        }
      }
      const double ns = (threadSeconds() - start) * 1e9 / (2.0 * rounds * copies);
      std::printf("%d %d %d %s %.1f\n", labels, count, in.stride,
                  policy == kestrel::detail::KernelPolicy::kAvx2 ? "AVX2" : "scalar", ns);
    }
  }
  return 0;
}
