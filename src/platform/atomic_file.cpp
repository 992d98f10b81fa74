/*
 * Turns a failed system call of an atomic save into its one-line error. save_step maps each
 * SaveCall to a fixed phrase, and save_failure_text appends the operating system's reason after a
 * colon.
 */
#include "platform/atomic_file.h"

namespace lumivane {
namespace {

std::string_view save_step(SaveCall call) {
    switch (call) {
        case SaveCall::Create:
            return "could not create a temporary file";
        case SaveCall::KeepPermissions:
            return "could not keep the file's permissions";
        case SaveCall::Write:
            return "could not write the temporary file";
        case SaveCall::Flush:
            return "could not flush the temporary file";
        case SaveCall::Close:
            return "could not close the temporary file";
        case SaveCall::Rename:
            return "failed to persist temporary file";
        case SaveCall::SyncDirectory:
            return "could not sync the directory";
    }
    // Reached only for a value outside the enumerators, e.g. one cast from an arbitrary number.
    return "could not save";
}

}  // namespace

std::string save_failure_text(SaveCall call, std::string_view reason) {
    std::string text(save_step(call));
    text += ": ";
    text += reason;
    return text;
}

}  // namespace lumivane
