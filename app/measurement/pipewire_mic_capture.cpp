/*
 * Connects one microphone stream to a mailbox: `start` opens the stream with `onBlock` as its
 * callback, which pushes samples or marks the mailbox failed, while the owner polls `ended` and
 * finally calls `stop`. The callback reports trouble only through the mailbox and never throws. It
 * works on a `Tap` holding a raw mailbox pointer, so the tap and the mailbox must both outlive the
 * stream.
 */
#include "app/measurement/pipewire_mic_capture.h"

#include <algorithm>

#include "app/measurement/measurement_error.h"
#include "app/support/log.h"
#include "platform/audio/pipewire/microphone.h"

namespace korvel::app {

namespace {

void onBlock(void* context, const audio::MicrophoneStream::Block& block) {
    auto* tap = static_cast<PipeWireMicCapture::Tap*>(context);
    if (block.rate != tap->rate || block.channels == 0 || !block.timed || !block.samples) {
        mic_mailbox_fail(tap->box);
        return;
    }
    // The first block has no predecessor and sets the starting position; from then on a gap or a
    // repeat fails the mailbox.
    if (tap->continued && block.position != tap->next) {
        mic_mailbox_fail(tap->box);
        return;
    }
    tap->continued = true;
    // Continuity is counted in graph cycles, not delivered frames: a block at 4096 with a cycle of
    // 1024 must be followed by one at 5120.
    tap->next = block.position + block.cycle;
    mic_mailbox_push(tap->box, block.samples, block.frames);
}

}  // namespace

MicMailbox::MicMailbox(std::uint64_t capacity) : box_(mic_mailbox_create(capacity)), capacity_(capacity) {
    if (!box_) throw MeasurementError(MeasurementError::Kind::unavailable);
}
MicMailbox::~MicMailbox() { mic_mailbox_free(box_); }

PipeWireMicCapture::PipeWireMicCapture() = default;
PipeWireMicCapture::~PipeWireMicCapture() { stop(); }

Task<bool> PipeWireMicCapture::permission() { co_return true; }

void PipeWireMicCapture::start(const std::string& uid, std::shared_ptr<MicMailbox> mailbox) {
    if (stream_) throw MeasurementError(MeasurementError::Kind::busy);
    // Only a source the server lists: the uid steers nothing else.
    const auto sources = audio::list_microphones();
    if (std::none_of(sources.begin(), sources.end(), [&](const audio::MicrophoneInfo& m) { return m.uid == uid; }))
        throw MeasurementError(MeasurementError::Kind::unavailable);
    auto tap = std::make_unique<Tap>();
    tap->box = mailbox->box();
    tap->rate = static_cast<std::uint32_t>(kRateHz);
    // The callback keeps the tap's address, which stays the same when the `unique_ptr` moves into
    // `tap_` below. Members are assigned only after the open succeeds, so a failed start leaves
    // the object idle and able to start again.
    auto stream = audio::MicrophoneStream::open(uid, tap->rate, &onBlock, tap.get());
    if (!stream) throw MeasurementError(MeasurementError::Kind::unavailable);
    tap_ = std::move(tap);
    mailbox_ = std::move(mailbox);
    stream_ = std::move(stream);
    endLogged_ = false;
}

std::optional<MeasurementError::Kind> PipeWireMicCapture::ended() {
    using End = audio::MicrophoneStream::End;
    // Without a stream the end is `none`, so the calls on `stream_` below the early return always
    // have one.
    const End end = stream_ ? stream_->ended() : End::none;
    if (end == End::none) return std::nullopt;
    const std::string words = stream_->ended_because();
    std::string what;
    MeasurementError::Kind kind = MeasurementError::Kind::unavailable;
    switch (end) {
    case End::serverLost:
        what = "the room measurement's microphone stopped delivering: the audio server went away";
        kind = MeasurementError::Kind::serverGone;
        break;
    case End::sourceGone:
        what = "the room measurement's microphone stopped delivering: it was removed or unlinked";
        kind = MeasurementError::Kind::microphoneGone;
        break;
    case End::failed:
    case End::none:
        what = "the audio server failed the room measurement's capture of the microphone";
        break;
    }
    if (!endLogged_) {
        endLogged_ = true;
        appLog("korvel: " + what + (words.empty() ? "" : " (\"" + words + "\")"));
    }
    return kind;
}

void PipeWireMicCapture::stop() {
    stream_.reset();  // no buffer reaches the tap after this
    tap_.reset();
    mailbox_.reset();
}

}  // namespace korvel::app
