/*
 * Every call goes unchanged to the one platform held here, so a subclass overrides only the calls
 * it changes and reaches the others through real(). The wrapped platform is owned, so it is
 * destroyed together with the wrapper.
 */
#pragma once
// A platform that hands out another platform's services: the base of wrappers that replace one
// service (a simulated camera, a counting capture) and keep the rest.

#include <memory>
#include <utility>

#include "platform/platform.h"

namespace lumivane {

class ForwardingPlatform : public Platform {
  public:
    // `real` must not be null: every call below dereferences it without a check.
    explicit ForwardingPlatform(std::unique_ptr<Platform> real) : real_(std::move(real)) {}

    Desktop& desktop() override { return real_->desktop(); }
    CaptureService* capture() override { return real_->capture(); }
    CameraService* cameras() override { return real_->cameras(); }
    // Forwarded too, so the wrapped back end's own reason reaches the operator rather than the
    // default text.
    std::string capture_unavailable() const override { return real_->capture_unavailable(); }
    std::unique_ptr<HotkeyListener> start_hotkeys(Waker wake) override {
        return real_->start_hotkeys(std::move(wake));
    }
    std::unique_ptr<DisplayWatch> watch_displays(Waker wake) override {
        return real_->watch_displays(std::move(wake));
    }
    Dialogs* dialogs() override { return real_->dialogs(); }
    Status replace_file(const std::filesystem::path& target, std::string_view contents) override {
        return real_->replace_file(target, contents);
    }
    std::unique_ptr<TerminationWatch> watch_termination(Waker wake) override {
        return real_->watch_termination(std::move(wake));
    }
    Result<std::filesystem::path> state_folder() override { return real_->state_folder(); }
    std::uint64_t process_id() override { return real_->process_id(); }
    bool process_running(std::uint64_t id) override { return real_->process_running(id); }
    // Hands out the wrapped platform's own keeper, shared, not a keeper of the wrapper's.
    std::shared_ptr<ThreadKeeper> threads() override { return real_->threads(); }

  protected:
    // For subclasses: the wrapped platform, to call the service they replace or extend.
    Platform& real() { return *real_; }

  private:
    std::unique_ptr<Platform> real_;
};

}  // namespace lumivane
