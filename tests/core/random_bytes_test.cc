// Random bytes and secrets from the system's generator, on every platform.
#include "random_secret.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace plumo {
namespace {

TEST(RandomBytes, comeInTheCountAskedAndDifferEachTime) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{1} << 20}) {
        EXPECT_EQ(make_random_bytes(count).size(), count);
    }
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(make_random_bytes(32));
    EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomBytes, fillTheWholeBufferWithEveryByteValue) {
    // A generator that filled only part of a large buffer would leave its zeros at the end.
    const std::string bytes = make_random_bytes(1 << 20);
    std::set<unsigned char> values(bytes.begin(), bytes.end());
    EXPECT_EQ(values.size(), 256u);
    const std::string tail = bytes.substr(bytes.size() - 64);
    EXPECT_NE(tail, std::string(64, '\0'));
}

TEST(RandomSecret, isLowerCaseHexOfTwiceTheBytes) {
    const std::string secret = make_random_secret(24);
    ASSERT_EQ(secret.size(), 48u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_NE(make_random_secret(24), secret);
}

}  // namespace
}  // namespace plumo
