#pragma once

#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarDesktop/Portal/PortalKeyboard.h"

#include <memory>

namespace quenmar {

// The desktop portal's token that keeps the user's permission to type, in the keyring item of
// `store` once the profile has made it. A keyring that cannot be read or written keeps nothing,
// and the desktop asks the user again at the next start; the token is never kept anywhere else.
PortalKeyboard::TokenStore portalPermissionTokens(std::shared_ptr<std::shared_ptr<CloudCredentialStore>> store);

} // namespace quenmar
