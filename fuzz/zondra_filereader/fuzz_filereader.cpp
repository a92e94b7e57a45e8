// Reads arbitrary bytes as a file with every file reader (full, header, bare data set in the
// three encodings) and with the matching memory reader, and stops on any difference in the
// answer or the elements. The reader is built into this target with a read block of 1280 bytes,
// so that short inputs put element headers and values across many block ends and values go
// both through the block and straight from the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;

namespace {

bool sameLists(const TList* a, const TList* b) {
    if (TList_Count(a) != TList_Count(b)) return false;
    for (int i = 0; i < TList_Count(a); ++i) {
        auto* x = static_cast<const DataElement*>(TList_Get(a, i));
        auto* y = static_cast<const DataElement*>(TList_Get(b, i));
        if (x->Group != y->Group || x->Element != y->Element || x->Length != y->Length ||
            x->VR[0] != y->VR[0] || x->VR[1] != y->VR[1] || (x->Value == nullptr) != (y->Value == nullptr))
            return false;
        if (HasValue(x) && x->Value && std::memcmp(x->Value, y->Value, x->Length) != 0) return false;
    }
    return true;
}

void differs(const char* what) {
    std::fprintf(stderr, "file and memory readers differ: %s\n", what);
    std::abort();
}

struct Lists {
    TList* a = TList_New();
    TList* b = TList_New();
    ~Lists() {
        ClearTags(a);
        ClearTags(b);
        TList_Free(a);
        TList_Free(b);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input lives in a memory file, reached by a path as any file is.
    static const int fd = memfd_create("zondra-filereader", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    {
        Lists f, m;
        Lists fm, mm;
        ReaderState sf, sm;
        bool okFile = ReadDicomFile(sf, path, fm.a, f.a);
        bool okMem = ReadDicomBuffer(sm, data, size, mm.a, m.a);
        if (okFile != okMem) differs("full reader's answer");
        if (okFile && sf.ExplicitVR != sm.ExplicitVR) differs("data set encoding");
        if (!sameLists(fm.a, mm.a) || !sameLists(f.a, m.a)) differs("full reader's elements");
    }
    {
        Lists l;
        ReaderState sf, sm;
        if (ReadHeaderFile(sf, path, l.a) != ReadHeaderBuffer(sm, data, size, l.b)) differs("header reader's answer");
        if (!sameLists(l.a, l.b)) differs("header reader's elements");
    }
    for (const char* ts : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
        Lists l;
        if (ReadRawDataSet(path, l.a, ts) != ReadRawBuffer(data, size, l.b, ts)) differs("bare reader's answer");
        if (!sameLists(l.a, l.b)) differs("bare reader's elements");
    }
    return 0;
}
