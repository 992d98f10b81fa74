/*
 * Connects a back end's capture thread to the interface thread through a shared CaptureChannel.
 * The capture thread delivers frames into the channel's slot and finally finishes with its result,
 * waking the interface thread each time. ThreadedCapture reads the slot, the finished flag and the
 * error from the other side. Its constructor starts the thread through the ThreadKeeper with a run
 * body and a stop body; stop asks the keeper once and returns.
 */
#include "platform/capture_thread.h"

#include <utility>

namespace lumivane {

void CaptureChannel::deliver(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t row_pitch, const DamageRegion& changed) {
    slot_.store(pixels, width, height, row_pitch, changed);
    wake_.wake();
}

void CaptureChannel::finish(std::optional<std::string> error) {
    // error_ is written before finished_ is released, so a reader that sees finished() true
    // through the acquire load also sees the error.
    error_ = std::move(error);
    finished_.store(true, std::memory_order_release);
    wake_.wake();
}

ThreadedCapture::ThreadedCapture(CaptureThreadBody body, Waker wake,
                                 std::shared_ptr<ThreadKeeper> threads)
    : channel_(std::make_shared<CaptureChannel>(std::move(wake))), threads_(std::move(threads)) {
    // The thread keeps its own reference to the channel: it may outlive this session.
    thread_ = threads_->start(
        [channel = channel_, run = std::move(body.run)] { channel->finish(run(*channel)); },
        [channel = channel_, interrupt = std::move(body.interrupt)] {
            // halt is set before interrupt, so a run woken by the interrupt already finds halted()
            // true.
            channel->halt();
            if (interrupt)
                interrupt();
        });
}

ThreadedCapture::~ThreadedCapture() {
    stop();
}

std::optional<CapturedFrame> ThreadedCapture::take_latest_frame() {
    return channel_->slot().take_latest_frame();
}

void ThreadedCapture::return_buffer(std::vector<std::uint8_t> buffer) {
    channel_->slot().return_buffer(std::move(buffer));
}

bool ThreadedCapture::finished() const {
    return channel_->finished();
}

std::optional<std::string> ThreadedCapture::end_error() {
    // Until the thread has finished, error_ may still be written, so it is not read.
    if (!channel_->finished())
        return std::nullopt;
    return channel_->error();
}

void ThreadedCapture::stop() {
    // stopped_ makes a second stop, such as the destructor's after an explicit one, return without
    // asking the keeper again.
    if (stopped_)
        return;
    stopped_ = true;
    threads_->request_stop(thread_);
}

}  // namespace lumivane
