// MSN Messenger Service: the account on that network and the contacts' addresses there.
#include <new>

#include "plugins/frame/address_rules.h"
#include "plugins/frame/gateway_service.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_export.h"

// Adds no members to MGatewayService. Within this file, only kThisService sets this plug-in apart
// from the other gateway plug-ins.
class MVardelService final : public MGatewayService {};

// Among the plug-ins shown, this description is the only one with shapesAddress true. Its address
// rule is AcceptsWithPercent, reloadingGetters is false, and IDOK, 40011 and 40016 confirm the
// add-user dialog.
constinit const MServiceDescription kThisService = {
    .moduleName = "vardel",
    .displayName = u"MSN Messenger Service",
    .serviceId = u"msn",
    .userNameValue = u"VARDEL.USERNAME",
    .passwordValue = u"VARDEL.PASSWORD",
    .serverValue = nullptr,
    .reloadingGetters = false,
    .accountDialog = 102,
    .accountOkIds = {40011, 0},
    .addUserDialog = 101,
    .addUserOkIds = {40011, 40016},
    .addressEdit = 1001,
    .addressRule = AcceptsWithPercent,
    .refusalForm = u"\"username@domain\"",
    .shapesAddress = true,
};

// Returns null, as the interface permits, when the object cannot be allocated.
PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    return new (std::nothrow) MVardelService;
}
