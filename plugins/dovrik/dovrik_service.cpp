// Yahoo! Messenger Service: the account on that network and the contacts' addresses there.
#include <new>

#include "plugins/frame/address_rules.h"
#include "plugins/frame/gateway_service.h"
#include "plugins/frame/service_description.h"
#include "plugins/frame/service_export.h"

class MDovrikService final : public MGatewayService {};

// Every Yahoo! address is accepted; the refusal below is kept for the day
// the network's rule is known, and is never shown.
constinit const MServiceDescription kThisService = {
    .moduleName = "dovrik",
    .displayName = u"Yahoo! Messenger Service",
    .serviceId = u"yahoo",
    .userNameValue = u"DOVRIK.USERNAME",
    .passwordValue = u"DOVRIK.PASSWORD",
    .serverValue = nullptr,
    .reloadingGetters = true,
    .accountDialog = 101,
    .accountOkIds = {40011, 0},
    .addUserDialog = 102,
    .addUserOkIds = {40001, 40011},
    .addressEdit = 1001,
    .addressRule = AcceptsAnything,
    .refusalForm = u"\"username\"",
    .shapesAddress = false,
};

PALAVERO_SERVICE_EXPORT MJabberService* CreateJabberService() {
    return new (std::nothrow) MDovrikService;
}
