#pragma once
// The deletion sheet's model: the typed confirmation word, whether "Delete Account" may be
// pressed, and the sentence that says why a deletion did not go through. The deletion
// itself belongs to the account and outlives the sheet. Main thread only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/observed.h"
#include "app/store/sources/account_source.h"

namespace korvel::app::settings {

class AccountDeletion : public std::enable_shared_from_this<AccountDeletion> {
public:
    enum class Problem { wrongWord, offline, unreachable, signedOut, tooMany, failed, noAnswer };

    explicit AccountDeletion(HeldView<AccountView> account);

    Observed<std::string> word;
    Observed<std::optional<Problem>> problem;
    // Called once when the account was deleted while the sheet was open.
    std::function<void()> done = [] {};
    bool closed = false;

    // The typed word is "delete" in any case, with blanks around it trimmed.
    static bool matches(const std::string& typed);
    bool canDelete();
    void remove();
    static Problem of(const std::exception_ptr& error);
    static std::string line(Problem problem);

private:
    void settle(std::exception_ptr failure);
    HeldView<AccountView> account_;
    std::optional<std::string> opened_;  // the id of the user signed in when the sheet opened
};

}  // namespace korvel::app::settings
