#include "support/fresh_host.h"

#include <memory>

#include "host/host.h"

namespace {

class FreshHostPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { host_ = std::make_unique<Host>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { host_.reset(); }

private:
    std::unique_ptr<Host> host_;
};

}  // namespace

void InstallFreshHostPerTest() {
    static Host wholeRun;
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHostPerTest);
}
