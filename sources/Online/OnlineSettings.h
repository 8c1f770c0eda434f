#pragma once

// The addresses and the key of the online services, all settings (DefaultVarConfig.xml), read at each use so a
// change takes effect at the next request. An empty address means the service is not configured: its clients
// send nothing and report the call as unanswered.
//
//   "backendUrl"          the backend of the login and the update check (HTTPS)
//   "accountServiceUrl"   the account service: its address, "/v1/accounts/" and the account identifier
//   "serviceEndpointUrl"  the service endpoint that receives the usage reports
//   "usageLogKey"         the key the usage log file is enciphered with (files written under another key
//                         cannot be read back)

#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"

namespace OnlineSettings
{
inline std::string BackendUrl()
{
    return ConfigManager::GetStringVariable("backendUrl");
}
inline std::string AccountServiceUrl()
{
    return ConfigManager::GetStringVariable("accountServiceUrl");
}
inline std::string ServiceEndpointUrl()
{
    return ConfigManager::GetStringVariable("serviceEndpointUrl");
}
inline std::string UsageLogKey()
{
    return ConfigManager::GetStringVariable("usageLogKey");
}
}
