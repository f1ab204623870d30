// ICQ Service: the account on that network and the contacts' addresses there.
#include <new>

#include "plugins/frame/address_rules.h"
#include "plugins/frame/gateway_service.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_export.h"

// Adds no members to MGatewayService. Within this file, only kThisService sets this plug-in apart
// from the other gateway plug-ins.
class MPexilService final : public MGatewayService {};

// With serverValue null there is no stored server. IDOK and 40011 confirm the account dialog.
// IDOK, 40011 and 40016 confirm the add-user dialog.
constinit const MServiceDescription kThisService = {
    .moduleName = "pexil",
    .displayName = u"ICQ Service",
    .serviceId = u"icq",
    .userNameValue = u"PEXIL.USERNAME",
    .passwordValue = u"PEXIL.PASSWORD",
    .serverValue = nullptr,
    .reloadingGetters = true,
    .accountDialog = 102,
    .accountOkIds = {40011, 0},
    .addUserDialog = 101,
    .addUserOkIds = {40011, 40016},
    .addressEdit = 1001,
    .addressRule = AcceptsDigits,
    .refusalForm = u"\"ICQ#\"",
    .shapesAddress = false,
};

// Returns null, as the interface permits, when the object cannot be allocated.
PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    return new (std::nothrow) MPexilService;
}
