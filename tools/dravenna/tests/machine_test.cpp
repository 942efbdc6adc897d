#include "machine.h"

#include <gtest/gtest.h>

namespace dravenna {
namespace {
}  // namespace
}  // namespace dravenna
