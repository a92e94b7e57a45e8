#pragma once
// A test fixture with a program folder of its own and the standalone host on it: the viewer
// at a fixed size, and a running open job awaited before the host goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/netjobs/net_job.h"
#include "view/control/tdview.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/viewer_fixture.h"

namespace varkon::viewer::testing {

// The file a view shows ("<no view>" without the view).
inline std::string File(varkon::view::TdView* v) {
    return v ? v->DCMfilename().toStdString() : std::string("<no view>");
}

class THostTest : public ::testing::Test {
protected:
    explicit THostTest(const std::string& tag) : prog(tag) {}
    TProgramFolder prog;
    std::unique_ptr<TStandaloneHost> host;

    void MakeHost() {
        host = std::make_unique<TStandaloneHost>(prog.Root().string() + "/");
        host->Settings().ViewerFormWidth = 1200;
        host->Settings().ViewerFormHeight = 900;
    }
    void TearDown() override {
        if (host && host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
};

}  // namespace varkon::viewer::testing
