/*
 * Turns a received DICOM file into what the index needs and puts the file in its place on disk.
 * The two header readers share one helper that fills in the sender's texts, and the result is what
 * the UID check, the move and the cleaning work on. Decompression runs on a file path by itself
 * and needs only the transfer syntax, which the second reader can hand out. Failures come back as
 * an empty optional, false or a non-empty name, with a reason in `error` where the caller passed
 * one. The only state kept between calls is the codec binding.
 */
#include "dorrit/lib/received_object.h"

#include "platform/write_road.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/binding/outside_libraries.h"
#include "core/helpers/dicom_classes.h"
#include "index/index_texts.h"
#include "platform/private_files.h"

namespace varkon::dorrit {

namespace fs = std::filesystem;
using core::IndexText;
using core::Text;

namespace {

// Moves the texts out of `read`, so the caller's structure is spent afterwards; both readers pass
// a local one.
core::IndexTexts TextsOf(core::HeaderIndexTexts& read, const std::string& furtherText) {
    core::IndexTexts t = std::move(read.texts);
    Text(t, core::kTextCallingAeTitle) = "\"" + read.callingAeTitle + "\"";
    // Without a text of the caller's: the sending station's name, else its institution.
    std::string further = furtherText;
    // With no caller's text, station "CT1" and institution "North", text 36 becomes "CT1"; "North"
    // is used only if the station is empty too.
    if (further.empty()) further = read.stationName;
    if (further.empty()) further = read.institutionName;
    Text(t, core::kTextFurther) = further;
    return t;
}

}  // namespace

std::optional<core::IndexTexts> ReadIndexTexts(const std::string& path, const std::string& furtherText) {
    core::HeaderIndexTexts read;
    if (!core::ReadHeaderIndexTexts(path, read)) return std::nullopt;
    return TextsOf(read, furtherText);
}

std::optional<core::IndexTexts> ReadIndexTexts(const core::ObjectSource& source, const std::string& path,
                                               const std::string& furtherText, std::string* transferSyntax) {
    core::HeaderIndexTexts read;
    if (!core::ReadHeaderIndexTexts(source, path, read)) return std::nullopt;
    // Set only after a successful read: on nullopt the caller's string keeps its old value.
    if (transferSyntax) *transferSyntax = read.transferSyntax;
    return TextsOf(read, furtherText);
}

bool DecompressFiledObject(const std::string& stored, const std::string& transferSyntax, bool everyCompression,
                           std::string* error) {
    const bool j2k = transferSyntax == "1.2.840.10008.1.2.4.90" || transferSyntax == "1.2.840.10008.1.2.4.91";
    // True here means "nothing to do", not "decompressed". 1.2.840.10008.1.2.4.90 goes on whatever
    // the flag says; another compressed syntax goes on only with `everyCompression`.
    if (!j2k && !(everyCompression && core::IsCompressedTransferSyntax(transferSyntax))) return true;
    using DecodeFileFn = int32_t (*)(const char*, const char*, char*, int32_t);
    // Bound once for the process, from the program folder above the server's own folder.
    static std::string bindError;
    // A static's initialiser runs once even with several threads calling, so a failed load is
    // remembered as well: a library added later is found only after a restart.
    static const DecodeFileFn decode = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        void* h = nullptr;
        // For a program /opt/v/bin/server this tries /opt/v first, then /opt/v/bin. If the link
        // cannot be read, `ec` ends the loop at once and only the bare name below is tried.
        for (const fs::path& dir : {exe.parent_path().parent_path(), exe.parent_path()}) {
            if (ec || h) break;
            const fs::path lib = dir / VARKON_CODEC_LIBRARY;
            std::error_code e2;
            if (fs::exists(lib, e2)) h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!h) h = ::dlopen(VARKON_CODEC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            bindError = e ? e : "not found";
            return DecodeFileFn(nullptr);
        }
        // The handle is never closed, because the function pointer must stay valid as long as the
        // process runs.
        return reinterpret_cast<DecodeFileFn>(::dlsym(h, "DecodeFile"));
    }();
    if (!decode) {
        if (error) *error = std::string(VARKON_CODEC_LIBRARY) + " could not be loaded: " + bindError;
        return false;
    }
    // Beside the object, under a name not ending in ".dcm" (the server's watch of the image box
    // passes it over); the road's empty file is taken away so that a file there afterwards is the
    // codec's own.
    platform::BesideFile beside(stored);
    std::error_code ec;
    fs::remove(beside.Name(), ec);
    char message[VARKON_CODEC_MESSAGE_SIZE] = {};
    const int32_t code = decode(stored.c_str(), beside.Name().c_str(), message, 1);
    // The message is read as a C string below, so it is ended here however much the codec wrote.
    message[sizeof message - 1] = 0;
    // -1 stands for a codec failure, including a reported success that left no regular file; a
    // positive value comes from the commit and is put into words in the error.
    int failed = code != VARKON_DECODE_OK || !fs::is_regular_file(beside.Name(), ec) ? -1 : 0;
    if (!failed) failed = beside.Commit();
    if (failed) {
        if (error)
            *error = "not decompressed (code " + std::to_string(code) + "): " + message +
                     (failed > 0 ? " (" + platform::CauseText(failed) + ")" : std::string());
        return false;
    }
    return true;
}

std::string UnusableUid(const core::IndexTexts& texts) {
    if (!core::IsIndexUid(Text(texts, core::kTextStudyInstanceUid))) return "Study Instance UID";
    if (!core::IsIndexUid(Text(texts, core::kTextSeriesInstanceUid))) return "Series Instance UID";
    if (!core::IsIndexUid(Text(texts, core::kTextSopInstanceUid))) return "SOP Instance UID";
    return {};
}

std::optional<std::string> MoveIntoImageBox(const std::string& path, const core::IndexTexts& texts,
                                            std::string* error) {
    auto fail = [&](std::string m) -> std::optional<std::string> {
        if (error) *error = std::move(m);
        return std::nullopt;
    };
    if (std::string bad = UnusableUid(texts); !bad.empty())
        return fail("the " + bad + " cannot name a folder or file");
    // Absolute and without "." or ".." parts, so that the comparison with the target compares like
    // with like.
    const fs::path source = fs::absolute(fs::path(path)).lexically_normal();
    const fs::path target = core::StoredObjectPath(source.parent_path(), Text(texts, core::kTextStudyInstanceUid),
                                                   Text(texts, core::kTextSeriesInstanceUid),
                                                   Text(texts, core::kTextSopInstanceUid));
    if (target == source) return target.string();
    std::error_code ec;
    platform::createPrivateFolders(target.parent_path(), ec);
    if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return fail("cannot move " + source.string() + " to " + target.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
    // A file moved in keeps the mode its writer gave it: in the image box it is its owner's alone.
    platform::makePrivate(target);
    return target.string();
}

core::IndexTexts CleanedForIndex(const core::IndexTexts& texts) {
    core::IndexTexts t = texts;
    // Texts are numbered from 1, so text p lies at index p - 1.
    for (int p = core::kTextAcquisitionNumber; p <= core::kTextFrameOfReferenceUid; ++p) {
        if (p == core::kTextSopInstanceUid || p == core::kTextSeriesInstanceUid) continue;
        std::string& v = t[size_t(p) - 1];
        v = core::CleanIndexField(v, '^');
    }
    return t;
}

}  // namespace varkon::dorrit
