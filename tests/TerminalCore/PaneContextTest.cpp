// Pane contexts: validation and the sharing rule, access names, the JSON form, and the
// protocol errors.

#include <gtest/gtest.h>

#include <variant>

#include "TerminalCore/PaneContext.h"
#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/WorkspaceContextError.h"

namespace vesk {
namespace {

const std::string needTask = "Enter a task before enabling AI access.";
const std::string singleLine = "Use single-line task (512 bytes) and owner (160 bytes) labels.";

// Repeats a piece of several bytes, which the count constructor of std::string cannot do with its
// single char.
std::string repeated(std::string_view piece, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += piece;
    return s;
}

// Labels are trimmed before they are checked, so white space at the ends is accepted and a task of
// nothing but white space counts as empty. An empty task is an error only when access is not off,
// and it is reported ahead of an owner that is too long.
TEST(PaneContext, ValidationInOrder) {
    using A = PaneAccess;
    struct Case {
        PaneContext context;
        std::variant<PaneContext, std::string> result; // the validated context or the message
    };
    // Limits count bytes, not characters. The accented letter takes 2 bytes in UTF-8, so 256 of
    // them make 512 and pass, while 257 make 514 and fail. Turning access off does not lift the
    // limit: a task of 513 bytes is refused either way. Tabs, newlines, escapes and format
    // characters inside a label are refused as well.
    const Case cases[] = {
        {{"  Fix tests \n", " Ada ", A::read}, PaneContext{"Fix tests", "Ada", A::read}},
        {{"", "", A::off}, PaneContext{"", "", A::off}},
        {{" \n  ", "", A::read}, needTask},
        {{"\n", "", A::control}, needTask},
        {{"", std::string(200, 'o'), A::read}, needTask}, // the empty task is found first
        {{std::string(512, 't'), std::string(160, 'o'), A::read},
         PaneContext{std::string(512, 't'), std::string(160, 'o'), A::read}},
        {{std::string(513, 't'), "", A::read}, singleLine},
        {{std::string(513, 't'), "", A::off}, singleLine},
        {{"t", std::string(161, 'o'), A::read}, singleLine},
        {{repeated("\u00e9", 256), "", A::read}, PaneContext{repeated("\u00e9", 256), "", A::read}},
        {{repeated("\u00e9", 257), "", A::read}, singleLine},
        {{"Fix\ttests", "", A::read}, singleLine},
        {{"Fix\ntests", "", A::read}, singleLine},
        {{"\tFix tests\t", "", A::read}, PaneContext{"Fix tests", "", A::read}},
        {{"family \U0001F468\u200d\U0001F469", "", A::read}, singleLine}, // the joiner is a format character
        {{"task", "own\u00ader", A::read}, singleLine},
        {{"task", "\x1b[31m", A::read}, singleLine},
    };
    for (const auto &c : cases) {
        // A null pointer means the case holds a message, so the code below the branch expects a
        // throw.
        if (const auto *expected = std::get_if<PaneContext>(&c.result)) {
            EXPECT_EQ(c.context.validated(), *expected) << c.context.task;
            EXPECT_EQ(c.context.isShared(), c.context.access != A::off) << c.context.task;
            continue;
        }
        try {
            c.context.validated();
            ADD_FAILURE() << "valid: " << c.context.task;
        } catch (const WorkspaceContextError &error) {
            EXPECT_EQ(error.kind(), WorkspaceContextError::Kind::invalid);
            EXPECT_EQ(error.errorDescription(), std::get<std::string>(c.result)) << c.context.task;
        }
        // An invalid context is never shared, whatever access it asks for.
        EXPECT_FALSE(c.context.isShared()) << c.context.task;
    }
    EXPECT_EQ(PaneContext(), (PaneContext{"", "", A::off}));
    // The two differ in the owner alone, so equality has to compare it.
    EXPECT_NE((PaneContext{"a", "b", A::read}), (PaneContext{"a", "c", A::read}));
}

TEST(PaneContext, AccessNamesAndJSON) {
    EXPECT_EQ(pane_access::fromRawValue("control"), PaneAccess::control);
    // Names are matched with their case.
    EXPECT_EQ(pane_access::fromRawValue("Read"), std::nullopt);
    EXPECT_EQ(pane_access::rawValue(pane_access::allCases[1]), "read");

    const PaneContext context{"Fix tests", "Ada", PaneAccess::control};
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(context.toJSON().dump(), R"({"task":"Fix tests","owner":"Ada","access":"control"})");
    EXPECT_EQ(PaneContext::fromJSON(nlohmann::json::parse(context.toJSON().dump())), context);

    // Decoding does not validate: the empty task is taken with read access and the extra member is
    // ignored. isShared still answers false, because validation fails on the empty task.
    const auto unvalidated = PaneContext::fromJSON(nlohmann::json::parse(R"({"task":"","owner":"","access":"read","x":1})"));
    EXPECT_EQ(unvalidated.access, PaneAccess::read);
    EXPECT_FALSE(unvalidated.isShared());

    // These cover an unknown access name, a missing owner, a task that is a number and a value
    // that is not an object. Each must end in the decoding error and not in one of the JSON
    // library.
    for (const char *bad : {R"({"task":"t","owner":"o","access":"write"})", R"({"task":"t","access":"read"})",
                            R"({"task":1,"owner":"o","access":"read"})", R"("read")"})
        EXPECT_THROW(PaneContext::fromJSON(nlohmann::json::parse(bad)), PreferencesDecodingError) << bad;
}

// The code is for programs and the description for people. The invalid error carries the text
// given to it, while the other three have fixed texts.
TEST(WorkspaceContextError, CodesAndDescriptions) {
    const struct {
        WorkspaceContextError error;
        const char *code, *description;
    } cases[] = {
        {WorkspaceContextError::invalid("Bad pane_id."), "invalid_request", "Bad pane_id."},
        {WorkspaceContextError::denied(), "permission_denied",
         "This pane does not allow this AI operation. Change access in Workspace Context."},
        {WorkspaceContextError::stale(), "stale_target",
         "The requested pane or tab no longer exists. Refresh the workspace; IDs are never reused."},
        {WorkspaceContextError::busy(), "pane_busy",
         "The pane is not at a verified empty shell prompt. Wait for the user or shell integration."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

} // namespace
} // namespace vesk
