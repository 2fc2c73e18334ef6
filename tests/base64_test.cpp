// Base64, the kitty payload's encoding.

#include "drivers/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Inputs of one, two and three bytes end in two, one and no padding signs; ff fe fd splits into
// 63, 63, 59 and 61, hence //79.
TEST(Base64, MatchesTheStandardAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, want] : cases) {
    std::string out;
    bgi::append_base64(out, reinterpret_cast<const unsigned char*>(in.data()), in.size());
    EXPECT_EQ(out, want);
  }
}

}  // namespace
