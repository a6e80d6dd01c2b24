// The page's commands for one computer of the list: renaming it and connecting to it.
#include "account/connect.h"
#include "account/rename.h"
#include "main/commands.h"

namespace commands {

namespace {

Answer status_answer(const Status& status) {
    if (!status) return Answer::failure(status.error());
    return Answer::success(nullptr);
}

}  // namespace

TaskAnswer rename_peer(const Json& args) {
    const std::string id = args.at("id").get<std::string>();
    const std::string alias = args.at("alias").get<std::string>();
    co_return status_answer(co_await account::rename_peer(id, alias));
}

TaskAnswer connect(const Json& args) {
    account::ConnectRequest request;
    request.id = args.at("id").get<std::string>();
    request.relay = args.at("relay").get<bool>();
    request.stretch = args.at("stretch").get<bool>();
    request.rdp = args.at("rdp").get<bool>();
    request.privacy = args.at("privacy").get<bool>();
    request.split = args.at("split").get<bool>();
    co_return status_answer(co_await account::connect(request));
}

}  // namespace commands
