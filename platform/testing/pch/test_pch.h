// What nearly every test program includes, parsed once for all of them.
// The mocking library is left out: a handful of test sources use it and
// include it themselves, and in every other source its templates cost a
// good part of a second of each compile.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
