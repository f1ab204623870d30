// Generic Service: the account on that network and the contacts' addresses there.
#include <new>

#include "plugins/frame/address_rules.h"
#include "plugins/frame/gateway_service.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_export.h"

// Adds no members to MGatewayService. Within this file, only kThisService sets this plug-in apart
// from the other gateway plug-ins.
class MTessimService final : public MGatewayService {};

// accountDialog 0 makes RunGatewayAccountDialog return -1 without showing anything. Because both
// addUserOkIds are 0, IDOK alone confirms the add-user dialog. reloadingGetters is false here.
constinit const MServiceDescription kThisService = {
    .moduleName = "tessim",
    .displayName = u"Generic Service",
    .serviceId = u"generic",
    .userNameValue = u"TESSIM.USERNAME",
    .passwordValue = u"TESSIM.PASSWORD",
    .serverValue = nullptr,
    .reloadingGetters = false,
    .accountDialog = 0,
    .accountOkIds = {0, 0},
    .addUserDialog = 102,
    .addUserOkIds = {0, 0},
    .addressEdit = 1001,
    .addressRule = AcceptsAlphanumericOrWithAt,
    .refusalForm = u"\"username\", or \"username@servername\"",
    .shapesAddress = false,
};

// Returns null, as the interface permits, when the object cannot be allocated.
PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    return new (std::nothrow) MTessimService;
}
