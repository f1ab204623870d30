// AIM Service: the account on that network and the contacts' addresses there.
#include <new>

#include "plugins/frame/address_rules.h"
#include "plugins/frame/gateway_service.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_export.h"

// Adds no members to MGatewayService. Within this file, only kThisService sets this plug-in apart
// from the other gateway plug-ins.
class MSulvanService final : public MGatewayService {};

// The dialog ids are swapped relative to pexil: 101 is the account dialog and 102 the add-user
// dialog. IDOK, 40001 and 40011 confirm the add-user dialog, and there is no server value.
constinit const MServiceDescription kThisService = {
    .moduleName = "sulvan",
    .displayName = u"AIM Service",
    .serviceId = u"aim",
    .userNameValue = u"SULVAN.USERNAME",
    .passwordValue = u"SULVAN.PASSWORD",
    .serverValue = nullptr,
    .reloadingGetters = true,
    .accountDialog = 101,
    .accountOkIds = {40011, 0},
    .addUserDialog = 102,
    .addUserOkIds = {40001, 40011},
    .addressEdit = 1001,
    .addressRule = AcceptsWithoutAt,
    .refusalForm = u"\"screenname\"",
    .shapesAddress = false,
};

// Returns null, as the interface permits, when the object cannot be allocated.
PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    return new (std::nothrow) MSulvanService;
}
