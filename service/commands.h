#pragma once
// The command handler of the HTTPS server: parameters, the choice of the command by the
// word in the request path, and the status and tenant commands.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "service/mandanten.h"
#include "service/requestparams.h"
#include "service/tenanttable.h"

class TSkribolantiumService;

// What a command gets: the module (settings, jobs, serverstatus), the tenant table locked for
// the whole command, from its first read to its reply, the percent-decoded request path and
// the parameters.
struct CommandRequest {
    TSkribolantiumService& service;
    TenantTable::Locked& table;
    const std::string& path;
    const TParams& params;
};

// A command returns its reply body (bytes as sent). It must not lock the tenant table again.
// It reports failures by throwing; the message is answered with status 500.
using CommandHandler = std::string (*)(const CommandRequest& request);

// A command whose large reply is kept and shared by every connection that sends it.
using SharedReplyHandler = std::shared_ptr<const std::string> (*)(const CommandRequest& request);

struct Command {
    const char* word;
    CommandHandler handler;
    SharedReplyHandler sharedHandler = nullptr;  // instead of handler
};

// The command words in the order they are tested; the first that occurs anywhere in the
// request path (case-sensitive) decides.
std::span<const Command> commandTable();

// The request handler of IdHTTPServer1: the chosen command's reply with status 200, the
// default reply "Status=<serverstatus>" when the path holds no command word, or status 500
// with the error's message (Windows-1252) when the parameters or the command fail.
HttpResponse IdHTTPServer1CommandGet(TSkribolantiumService& service, const HttpRequest& request);

// Tenant nr of the table; a number outside the table throws std::out_of_range with a
// message for the client, before anything is changed.
TMandant& mandantAt(TenantTable::Locked& table, int32_t nr);

// The tenant list reply of the current state.
std::string mandantenReply(const CommandRequest& request);

// The commands of the status and tenant part of the protocol.
std::shared_ptr<const std::string> cmdGlobal(const CommandRequest& request);
std::string cmdReady(const CommandRequest& request);
std::string cmdServerstatus(const CommandRequest& request);
std::string cmdPorts(const CommandRequest& request);
std::string cmdNeuereintrag(const CommandRequest& request);
std::string cmdSetmandant(const CommandRequest& request);
std::string cmdLetztenloeschen(const CommandRequest& request);
std::string cmdChangestatus(const CommandRequest& request);
