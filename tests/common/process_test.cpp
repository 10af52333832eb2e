// The process runner, on the shell's own tools: what the converter tests
// rely on without exercising it themselves.
#include <gtest/gtest.h>

#include "files.h"
#include "process.h"

using namespace tvxtest;

namespace {

TEST(Process, StreamsStatusAndSignals) {
    struct Case {
        const char* what;
        std::string script;
        RunOptions options;
        int status;
        std::string out, err;
    };
    RunOptions with_env;
    with_env.env = {{"TVX_A", "1"}};
    with_env.unset_env = {"HOME"};
    RunOptions merged;
    merged.merge = true;
    const Case cases[] = {
        {"separate streams", "echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
        {"merged streams in order", "echo 1; echo 2 >&2; echo 3", merged, 0, "1\n2\n3\n", ""},
        {"environment set and unset", "echo \"$TVX_A${HOME-none}\"", with_env, 0, "1none\n", ""},
        {"ended by a signal", "kill -TERM $$", {}, 128 + SIGTERM, "", ""},
        {"no input: end of file at once", "cat", {}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run("/bin/sh", {"-c", c.script}, c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// More input and output than a pipe holds, both at once: no deadlock.
TEST(Process, LargeInputThroughAFilter) {
    std::string input;
    for (int i = 0; i < 200000; i++) input += std::to_string(i) + "\n";
    RunOptions o;
    o.input = input;
    RunResult r = run("/bin/cat", {}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, input);

    // A child that reads nothing and exits leaves the test running.
    RunResult early = run("/bin/true", {}, o);
    EXPECT_EQ(early.status, 0);
}

TEST(Process, DirectoryLimitsAndTimeout) {
    ScratchDir dir;
    RunOptions o;
    o.dir = dir.path();
    o.fsize = 10;
    o.umask = 077;
    RunResult r = run("/bin/sh", {"-c", "head -c 100 /dev/zero > big; stat -c %a big"}, o);
    EXPECT_EQ(r.out, "600\n");
    EXPECT_EQ(fs::file_size(dir / "big"), 10u);

    RunOptions slow;
    slow.timeout_seconds = 1;
    RunResult t = run("/bin/sleep", {"30"}, slow);
    EXPECT_TRUE(t.timed_out);
    EXPECT_EQ(t.status, 128 + SIGKILL);

    RunResult missing = run(dir / "no-such-program", {});
    EXPECT_EQ(missing.status, 127);
}

}  // namespace
