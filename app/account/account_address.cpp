/*
 * Settles which base URL requests are built on and extends it with endpoint paths. The choice
 * starts from the built-in address and replaces it only after the named value passes each check,
 * so a refusal still leaves a usable base beside its reason.
 */
#include "app/account/account_address.h"

#include "app/client/loopback_host.h"

namespace korvel::app {

AccountAddress::Chosen AccountAddress::choose(const std::optional<std::string>& value) {
    Chosen chosen{QUrl(kBuiltIn), std::nullopt};
    if (!value) return chosen;
    QUrl url(QString::fromStdString(*value), QUrl::StrictMode);
    auto refuse = [&](const std::string& why) {
        chosen.refused = "KORVEL_ACCOUNT_URL (\"" + *value + "\") " + why + "; korvel uses its own account service";
        return chosen;
    };
    if (value->empty() || !url.isValid() || url.isRelative() || url.host().isEmpty())
        return refuse("is not an absolute address");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return refuse("carries a user, a query or a fragment");
    if (url.scheme() == "https" || (url.scheme() == "http" && isLoopbackHost(url.host()))) {
        chosen.base = url;
        return chosen;
    }
    return refuse("is not https (plain http is allowed only on this machine's loopback)");
}

QUrl AccountAddress::join(const QUrl& base, const std::string& path) {
    QUrl url = base;
    QString at = base.path();
    if (!at.endsWith('/')) at += '/';
    url.setPath(at + QString::fromStdString(path));
    return url;
}

}  // namespace korvel::app
