/*
 * Tests ParseCommandLine: which Action each argument list gives, that the error text is set
 * exactly when the action is Error, and that valid screenshot options are stored. Parse puts a
 * program name in front as argv[0], so the arguments under test start at index 1.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The vector is taken by value, so inserting the program name leaves the caller's list untouched;
// data() supplies the const char* array the parser reads as argv.
CommandLine Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "Termbridge");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

}  // namespace

TEST(CommandLine, Actions) {
    using Action = CommandLine::Action;
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        // Help wins even when an unknown option follows it; --screenshot needs a file; the delay
        // must be a non-negative whole number that fits in an int, so "-5", "5s" and an 11-digit
        // value are all errors.
        Action action;
    } cases[] = {
        {"nothing runs the window", {}, Action::Run},
        {"help", {"--help"}, Action::Help},
        {"short help", {"-h"}, Action::Help},
        {"version", {"--version"}, Action::Version},
        {"help wins over what follows", {"--help", "--bogus"}, Action::Help},
        {"unknown option", {"--bogus"}, Action::Error},
        {"stray word", {"picture.png"}, Action::Error},
        {"picture without a file", {"--screenshot"}, Action::Error},
        {"negative delay", {"--screenshot", "a.png", "--screenshot-delay-ms", "-5"}, Action::Error},
        {"delay with letters", {"--screenshot-delay-ms", "5s"}, Action::Error},
        {"delay beyond int", {"--screenshot-delay-ms", "99999999999"}, Action::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error.empty(), c.action != Action::Error);
    }
}

TEST(CommandLine, ScreenshotOptions) {
    // Valid screenshot options leave the action at Run, keep the file path exactly as given and
    // parse the delay to 250.
    const CommandLine line = Parse({"--screenshot", "out/w.png", "--screenshot-delay-ms", "250"});
    ASSERT_EQ(line.action, CommandLine::Action::Run);
    EXPECT_EQ(line.screenshotFile, "out/w.png");
    EXPECT_EQ(line.screenshotDelayMs, 250);
}
