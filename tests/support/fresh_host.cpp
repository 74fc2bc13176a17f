#include "support/fresh_host.h"

#include <memory>

#include "config/log.h"
#include "host/host.h"

namespace {

class FreshHostPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { host_ = std::make_unique<Host>(); }
    // The log is the process's one file: a case that opened it must not write into the next one's.
    void OnTestEnd(const ::testing::TestInfo&) override {
        host_.reset();
        CloseLog();
    }

private:
    std::unique_ptr<Host> host_;
};

}  // namespace

void InstallFreshHostPerTest() {
    // Never destroyed: a detached thread of the last case may still run while the process ends.
    static Host* wholeRun = new Host;
    (void)wholeRun;
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHostPerTest);
}
