#pragma once
// Placing this machine's enrolment with the account service (the store item "broker").
// Under a new host name the certificate, its staging copy and its renewal schedule
// belong to the old name: they are removed, or every later pass would refuse the old
// certificate and nothing would ever be issued for the new name. ACME accounts stay:
// they are not tied to a name.

#include "zov/https/keychain.h"
#include "zov/https/records.h"

namespace zov::remote_tls {

// Nothing, or the store's sentence.
Outcome enroll(Keychain& keychain, const Enrollment& enrollment);

}  // namespace zov::remote_tls
