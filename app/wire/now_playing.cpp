/*
 * Holds the compiled JSON coding of the playback records; StreamingSettings is not listed because
 * its Coding derives from PresenceCoding.
 */
#include "app/wire/now_playing.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<NowPlayingFormat>;
template struct RecordCoding<NowPlaying::Other>;
template struct RecordCoding<NowPlaying>;
template struct RecordCoding<PlaybackSettings>;
template struct RecordCoding<PlaybackSettingsRequest>;
template struct RecordCoding<StreamingPlayback>;

}  // namespace korvel::app::json
