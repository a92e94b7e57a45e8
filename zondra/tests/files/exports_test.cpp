/*
 * Uses the library the way a host program does: opens it with dlopen, finds functions by plain
 * name and calls them through pointers. It checks which names can be seen, reads a CT file into
 * two lists, adds a record made by the library and has the library free everything.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/tempdir.h"
#include "zondra/data_element.h"
#include "zondra/zlist.h"

namespace fs = std::filesystem;

// The host programs bind the library at run time by name: the exports of this area are there
// under their plain names, and records made inside the library are freed by its ClearTags.
TEST(ZondraFileExports, BoundByNameFromTheSharedLibrary) {
    fs::path so = varkon::testing::binaryDir() / "zondra" / "libzondra.so";
    ASSERT_TRUE(fs::exists(so)) << so;
    void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes an unresolved function fail here, not at a later call, and RTLD_LOCAL keeps
    // the library's symbols out of the global lookup.
    ASSERT_NE(h, nullptr) << dlerror();
    using GenerateTagFn = DataElement* (*)(uint32_t, uint32_t, uint32_t, const void*, const char*);
    using ClearTagsFn = void (*)(TList*);
    using DICOMFileFn = uint8_t (*)(const char*, TList*, TList*, uint8_t*);
    using DICOMHeaderFn = uint8_t (*)(const char*, TList*);
    using ReadDCMDIRFn = uint8_t (*)(const char*, TList*);
    using AppendMetaHeaderFn = uint8_t (*)(const char*, const char*);
    using SetLOGFn = void (*)(const char*, int32_t);
    auto gen = reinterpret_cast<GenerateTagFn>(dlsym(h, "GenerateTag"));
    auto clear = reinterpret_cast<ClearTagsFn>(dlsym(h, "ClearTags"));
    auto file = reinterpret_cast<DICOMFileFn>(dlsym(h, "DICOMFile"));
    auto header = reinterpret_cast<DICOMHeaderFn>(dlsym(h, "DICOMHeader"));
    ASSERT_TRUE(gen && clear && file && header);
    EXPECT_NE(dlsym(h, "ReadDCMDIR"), nullptr);
    EXPECT_NE(dlsym(h, "AppendMetaHeader"), nullptr);
    EXPECT_NE(dlsym(h, "SetLOG"), nullptr);
    (void)sizeof(ReadDCMDIRFn);
    (void)sizeof(AppendMetaHeaderFn);
    (void)sizeof(SetLOGFn);
    // Library internals stay inside.
    EXPECT_EQ(dlsym(h, "_ZN6varkon6zondra6NewTagEttjPKvPKc"), nullptr);

    TList* meta = TList_New();
    TList* ds = TList_New();
    // Starts at 9 so that the 1 checked below must have been written by the call.
    uint8_t ex = 9;
    std::string ct = (varkon::testing::pydicomTestFiles() / "CT_small.dcm").string();
    EXPECT_EQ(file(ct.c_str(), meta, ds, &ex), 1);
    EXPECT_EQ(ex, 1);
    EXPECT_GT(TList_Count(ds), 50);
    EXPECT_EQ(header(ct.c_str(), ds), 1);
    TList_Add(ds, gen(0x10, 0x10, 4, "AB^C", "PN"));
    // The records go back to the library that allocated them, and before dlclose, after which this
    // pointer may lead nowhere.
    clear(meta);
    clear(ds);
    EXPECT_EQ(TList_Count(ds), 0);
    TList_Free(meta);
    TList_Free(ds);
    dlclose(h);
}
