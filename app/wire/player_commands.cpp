#include "app/wire/player_commands.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<QueueOrigin>;
template struct RecordCoding<QueueEntry>;
template struct RecordCoding<PlayerBrowse>;
template struct RecordCoding<PlayerFeed>;
template struct RecordCoding<PlayerSearch>;
template struct RecordCoding<PlayerLogin>;
template struct RecordCoding<PlayerLoginFinish>;
template struct RecordCoding<PlayerAccounts>;
template struct RecordCoding<PlayerLogout>;
template struct RecordCoding<PlayerPhones>;
template struct RecordCoding<PlayerIdentity>;
template struct RecordCoding<PlayerResult>;

}  // namespace korvel::app::json
