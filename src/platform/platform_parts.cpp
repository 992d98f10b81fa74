/*
 * Turns a back end's PlatformParts into a Platform. The service getters hand out the parts, null
 * where a part is absent. File replacement and the session calls go to the back end's free
 * functions. On destruction the keeper stops the threads first, and then the parts are destroyed.
 */
#include "platform/platform_parts.h"

#include <utility>

#include "platform/atomic_file.h"

namespace lumivane {
namespace {

class AssembledPlatform final : public Platform {
  public:
    explicit AssembledPlatform(PlatformParts parts) : parts_(std::move(parts)) {}
    // Before the services go: their threads may still use them.
    ~AssembledPlatform() override { parts_.threads->stop_all(PLATFORM_THREAD_LIMIT); }
    AssembledPlatform(const AssembledPlatform&) = delete;
    AssembledPlatform& operator=(const AssembledPlatform&) = delete;

    // The desktop is required: it is dereferenced without a check.
    Desktop& desktop() override { return *parts_.desktop; }
    CaptureService* capture() override { return parts_.capture.get(); }
    CameraService* cameras() override { return parts_.cameras.get(); }
    std::string capture_unavailable() const override { return parts_.capture_unavailable; }
    std::unique_ptr<HotkeyListener> start_hotkeys(Waker wake) override {
        // An empty starter means this build has no listener, so null, as Platform allows.
        return parts_.start_hotkeys ? parts_.start_hotkeys(std::move(wake)) : nullptr;
    }
    std::unique_ptr<DisplayWatch> watch_displays(Waker wake) override {
        return parts_.watch_displays ? parts_.watch_displays(std::move(wake)) : nullptr;
    }
    Dialogs* dialogs() override { return parts_.dialogs.get(); }
    Status replace_file(const std::filesystem::path& target, std::string_view contents) override {
        return replace_file_atomically(target, contents);
    }
    std::unique_ptr<TerminationWatch> watch_termination(Waker wake) override {
        // Qualified, so it names the free function of session.h and not this member, which would
        // call itself.
        return lumivane::watch_termination(std::move(wake));
    }
    Result<std::filesystem::path> state_folder() override { return user_state_folder(); }
    std::uint64_t process_id() override { return current_process_id(); }
    bool process_running(std::uint64_t id) override { return lumivane::process_running(id); }
    std::shared_ptr<ThreadKeeper> threads() override { return parts_.threads; }

  private:
    PlatformParts parts_;
};

}  // namespace

std::unique_ptr<Platform> assemble_platform(PlatformParts parts) {
    return std::make_unique<AssembledPlatform>(std::move(parts));
}

}  // namespace lumivane
