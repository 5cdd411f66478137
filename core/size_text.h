// How an image size is written in messages: width x height ("384x288"),
// each as its integer type prints it.
#pragma once

#include <string>

namespace kestrel::detail {

template <class Int>
std::string sizeText(Int cols, Int rows) {
  return std::to_string(cols) + "x" + std::to_string(rows);
}

}  // namespace kestrel::detail
