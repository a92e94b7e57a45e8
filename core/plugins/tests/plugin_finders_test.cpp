// Finding the outside programs on registry-store fixtures and environment variables, with fake
// program files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/plugins/plugin_finders.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder and points the registry store at a file in it. That
// file does not exist until a test calls registry().
class Finders : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.str() + "/";
        ::setenv("VARKON_REGISTRY", (root + "registry.ini").c_str(), 1);
    }
    void TearDown() override {
        // The environment and OrthoViewKeyName belong to the whole process, so what is left here
        // would reach the next test.
        for (const char* v : {"VARKON_REGISTRY", "NUCOMROOT", "VARKONNUC", "OLVETNUC"}) ::unsetenv(v);
        OrthoViewKeyName.clear();
    }
    // A fake program file below the temporary folder; its path.
    std::string program(const std::string& rel) {
        const fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        // The content does not matter: the finders only ask whether a regular file is there.
        std::ofstream(p) << "#!/bin/sh\n";
        return p.string();
    }
    // Opening the file cuts it to nothing first, so each case replaces the keys of the one before.
    void registry(const std::string& text) { std::ofstream(root + "registry.ini", std::ios::binary) << text; }
    // The folder is written without a final slash, so the finder has to add it.
    std::string orthoKey(const std::string& name, const std::string& home) {
        return "[HKEY_LOCAL_MACHINE\\Software\\Meridian Technique\\" + name + "]\r\nOrthoHome=" + root + home + "\r\n";
    }

    varkon::testing::TempDir dir{"finders"};
    std::string root;
};

TEST_F(Finders, OrthoViewLauncherBySubkeysInOrder) {
    const std::string demo = program("demo/OVLauncher.exe");
    const std::string ws = program("ws/OVLauncher.exe");
    // Made without ".exe", while the finder asks for "OVLauncher.exe"; the match comes from
    // ExistingProgram's second try.
    const std::string bare = program("bare/OVLauncher");
    struct Case {
        const char* what;
        // keys is the registry text; path and keyName are the expected results. The cases rely on
        // subkeys being listed in the order in which they are written.
        std::string keys, path, keyName;
    } cases[] = {
        {"no key", "", "", ""},
        {"demonstration build", orthoKey("OrthoView 7 Demonstration", "demo"), demo, "OrthoView 7 Demonstration"},
        {"demonstration, then a workstation build without its launcher",
         orthoKey("OrthoView 7 Demonstration", "demo") + orthoKey("OrthoView 7 Workstation", "gone"), "",
         "OrthoView 7 Workstation"},
        {"demonstration, then a workstation build", orthoKey("Demonstration 6", "demo") + orthoKey("Workstation 7", "ws"),
         ws, "Workstation 7"},
        {"workstation, then a demonstration build", orthoKey("Workstation 7", "ws") + orthoKey("Demonstration 8", "demo"),
         ws, "Workstation 7"},
        {"nothing after the workstation build key",
         orthoKey("OrthoView (Workstation Build)", "ws") + orthoKey("OrthoView 9 Workstation", "demo"), ws,
         "OrthoView (Workstation Build)"},
        {"other names are not taken", orthoKey("OrthoView Viewer", "ws"), "", ""},
        {"launcher without .exe", orthoKey("Workstation", "bare"), bare, "Workstation"},
    };
    for (const auto& c : cases) {
        registry(c.keys);
        // The finder leaves this name alone when no key matches, so without the reset the cases
        // that expect an empty name would see the one before.
        OrthoViewKeyName.clear();
        // The old text shows that the finder empties Path even when the root key is missing.
        std::string path = "stale";
        FindOrthoViewLauncher(path);
        EXPECT_EQ(path, c.path) << c.what;
        EXPECT_EQ(OrthoViewKeyName, c.keyName) << c.what;
    }
}

// Last means last in the file, not the highest number: with 2.0 written before 1.0 the finder
// takes 1.0, whose program is missing, and the result is empty.
TEST_F(Finders, TlaProgramsFromTheLastVersionOfEachProduct) {
    const std::string v2 = program("tla2/tlaview.exe");
    const std::string v3 = program("tla3/tlaview");
    const std::string gen = program("gen/tlagen.exe");
    auto key = [&](const std::string& product, const std::string& version, const std::string& folder,
                   const std::string& exe) {
        // The product name goes into the key as given, so "tla viewer pro" also tests that upper
        // and lower case are treated alike.
        return "[HKEY_LOCAL_MACHINE\\Software\\TLA\\" + product + "\\" + version + "]\r\nFolder=" + root + folder +
               "\r\nExeName=" + exe + "\r\n";
    };
    struct Case {
        const char* what;
        std::string keys, viewer, generator;
    } cases[] = {
        {"no key", "", "", ""},
        {"last version wins", key("TLA Viewer", "2.0", "tla2", "tlaview.exe") + key("TLA Viewer", "1.0", "gone", "x.exe"),
         "", ""},
        {"versions in file order", key("TLA Viewer", "1.0", "gone", "x.exe") + key("TLA Viewer", "2.0", "tla2", "tlaview.exe"),
         v2, ""},
        {"a later product replaces, found without .exe",
         key("TLA Viewer", "2.0", "tla2", "tlaview.exe") + key("tla viewer pro", "3", "tla3", "tlaview.exe") +
             key("Surface Generator", "1", "gen", "tlagen.exe"),
         v3, gen},
        {"a later product without its program clears",
         key("TLA Viewer", "2.0", "tla2", "tlaview.exe") + key("Viewer Pro", "3", "gone", "tlaview.exe"), "", ""},
        {"a product without versions changes nothing",
         key("TLA Viewer", "2.0", "tla2", "tlaview.exe") + "[HKEY_LOCAL_MACHINE\\Software\\TLA\\Viewer Empty]\r\n", v2,
         ""},
    };
    for (const auto& c : cases) {
        registry(c.keys);
        // Both finders read the same keys, so a viewer product taken for a generator would show up
        // here.
        std::string viewer = "stale", generator = "stale";
        FindTlaViewer(viewer);
        FindTlaGenerator(generator);
        EXPECT_EQ(viewer, c.viewer) << c.what;
        EXPECT_EQ(generator, c.generator) << c.what;
    }
}

TEST_F(Finders, NuclearMedicineProgramAndDataFolder) {
    // One string serves all the steps, so each call must also replace the result of the step
    // before it.
    std::string path;
    // No such file is made: a configured program is returned without a check.
    FindNucProgram("/opt/nuc/configured", path);
    EXPECT_EQ(path, "/opt/nuc/configured");
    FindNucProgram("", path);
    EXPECT_EQ(path, "") << "without NUCOMROOT";
    ::setenv("NUCOMROOT", (root + "nucom").c_str(), 1);
    FindNucProgram("", path);
    EXPECT_EQ(path, "");
    const std::string varkonNuc = program("nucom/prog/VarkonNUC.exe");
    FindNucProgram("", path);
    EXPECT_EQ(path, varkonNuc);
    // Only the name without ".exe" exists here, and it still wins over the first program.
    const std::string olvetNuc = program("nucom/prog/OlvetNUC");
    FindNucProgram("", path);
    EXPECT_EQ(path, olvetNuc) << "with both present the second wins";

    FindNucDataFolder("/data/nuc/", path);
    EXPECT_EQ(path, "/data/nuc/");
    FindNucDataFolder("", path);
    // HOME must be set where the tests run, as its value goes straight into a string.
    EXPECT_EQ(path, std::string(std::getenv("HOME")) + "/Olvetnuc/");
    ::setenv("VARKONNUC", (root + "vnuc").c_str(), 1);
    ::setenv("OLVETNUC", (root + "onuc").c_str(), 1);
    FindNucDataFolder("", path);
    EXPECT_EQ(path, std::string(std::getenv("HOME")) + "/Olvetnuc/") << "folders that do not exist are passed over";
    // The variable holds the folder without a slash; the result has one.
    fs::create_directories(dir / "vnuc");
    FindNucDataFolder("", path);
    EXPECT_EQ(path, root + "vnuc/");
    // VARKONNUC still names an existing folder, so this shows that the second variable wins.
    fs::create_directories(dir / "onuc");
    FindNucDataFolder("", path);
    EXPECT_EQ(path, root + "onuc/");
}

}  // namespace
