#pragma once
#include "Http.h"

#include <httplib.h>

namespace svc {

// Limits, logging, error bodies, request counting and every route.
void configureServer(httplib::Server& server, Services& services);

}  // namespace svc
