// The activity record's JSON form, as pane snapshots carry it.

#include <gtest/gtest.h>

#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/TerminalActivity.h"

namespace vesk {
namespace {

using State = TerminalActivity::State;

TEST(TerminalActivity, EncodesOnlyPresentFields) {
    // Comparing the dumped text fixes the order of the fields too. Optional values that are not
    // set are left out rather than written as null.
    EXPECT_EQ(TerminalActivity().toJSON().dump(), R"({"state":"unknown","revision":0,"promptGeneration":0})");
    const TerminalActivity full(State::completed, "/home/u", "vim", "make -j4", -1, 12, 3);
    EXPECT_EQ(full.toJSON().dump(), R"({"state":"completed","reportedDirectory":"/home/u","reportedTitle":"vim",)"
                                    R"("lastCommand":"make -j4","exitCode":-1,"revision":12,"promptGeneration":3})");
    EXPECT_EQ(TerminalActivity::fromJSON(nlohmann::json::parse(full.toJSON().dump())), full);
    EXPECT_EQ(TerminalActivity::fromJSON(nlohmann::json::parse(TerminalActivity().toJSON().dump())),
              TerminalActivity());
}

TEST(TerminalActivity, DecodingRequiresStateRevisionAndGeneration) {
    // The revision is 2^64 - 1, the largest unsigned 64-bit value, which would not survive a
    // detour through a signed integer or a double. An explicit null decodes like a missing field.
    const auto decoded = TerminalActivity::fromJSON(nlohmann::json::parse(
        R"({"state":"prompt","revision":18446744073709551615,"promptGeneration":2,"exitCode":null,"lastCommand":null})"));
    EXPECT_EQ(decoded.state, State::prompt);
    EXPECT_EQ(decoded.revision, 18446744073709551615ull);
    EXPECT_EQ(decoded.exitCode, std::nullopt);
    EXPECT_EQ(decoded.lastCommand, std::nullopt);

    // In order: no generation, no state, a state in the wrong case, an unknown state, a negative
    // revision, an exit code one above the largest signed 32-bit value, a title that is a number,
    // and an array in place of an object.
    for (const char *bad : {
             R"({"state":"prompt","revision":1})",
             R"({"revision":1,"promptGeneration":1})",
             R"({"state":"Prompt","revision":1,"promptGeneration":1})",
             R"({"state":"idle","revision":1,"promptGeneration":1})",
             R"({"state":"running","revision":-1,"promptGeneration":1})",
             R"({"state":"running","revision":1,"promptGeneration":1,"exitCode":2147483648})",
             R"({"state":"running","revision":1,"promptGeneration":1,"reportedTitle":5})",
             R"(["state"])",
         })
        EXPECT_THROW(TerminalActivity::fromJSON(nlohmann::json::parse(bad)), PreferencesDecodingError) << bad;
}

} // namespace
} // namespace vesk
