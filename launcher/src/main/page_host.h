// A test host for the page: serves the same embedded page and the same bridge over HTTP
// on 127.0.0.1, so the page can be driven in a browser. The page's global object
// `window.quillan` sends each invoke as POST /invoke/<command> with the arguments object
// as body; the answer is 200 with the JSON result, or a 4xx status whose body is the
// error text as a JSON string.
#pragma once

#include "base/result.h"
#include "platform/webview.h"

// Serves until the process ends. `port` 0 takes a free port. The first line on standard
// output is "listening on http://127.0.0.1:<port>/".
Status run_page_host(const platform::WindowConfig& config, int port);
