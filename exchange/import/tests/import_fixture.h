#pragma once
// The import form's tests: a temporary program folder and an environment on it that keeps the
// log lines and notices, and a copy of every object handed to the index.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/binding/dcm_base.h"
#include "exchange/import/import_form.h"
#include "platform/testing/tempdir.h"

namespace varkon::exchange::testing {

class TImportFixture : public ::testing::Test {
protected:
    explicit TImportFixture(const std::string& tag) : t(tag) {}
    varkon::testing::TempDir t;
    std::string program;  // with "/"
    std::vector<std::string> registered, log, informed;
    std::unique_ptr<TImport2DcmForm> form;

    // The codecs come from the build's program folder; the test's own program folder is made.
    TImportEnvironment MakeEnvironment() {
        varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        program = (t / "prog").string() + "/";
        std::filesystem::create_directories(program);
        TImportEnvironment env;
        env.ProgramFolder = program;
        env.UIDSeed = "Varkon";
        env.LogLevel = 3;
        env.LogMessage = [this](const std::string& s, const std::string& m) { log.push_back(s + ": " + m); };
        env.ShowInformation = [this](const std::string& m) { informed.push_back(m); };
        env.ReimportModifiedFile = [this](const std::string& f) {
            const std::string keep = (t / ("registered" + std::to_string(registered.size()) + ".dcm")).string();
            std::filesystem::copy_file(f, keep);
            registered.push_back(keep);
            return true;
        };
        return env;
    }
    void TearDown() override {
        if (form && form->isVisible()) form->reject();
    }
};

}  // namespace varkon::exchange::testing
