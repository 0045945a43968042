#pragma once
// The four FTPS servers of the service module, one per data root, sharing the handlers of
// service/ftphandlers.h and the module's TLS context.

class TSkribolantiumService;
class TlsContext;

// Makes IdFTPServer1 to IdFTPServer4 on the ports ftpPort1 to ftpport4, inactive. TLS is
// offered when tls is given, and required before login on IdFTPServer1.
void createFtpServers(TSkribolantiumService& service, const TlsContext* tls);

// Makes the servers with the module's TLS context and activates them in the order
// IdFTPServer4, IdFTPServer3, IdFTPServer2, IdFTPServer1. Throws when the TLS files cannot
// be loaded or a port cannot be bound.
void activateFtpServers(TSkribolantiumService& service);

// Deactivates IdFTPServer1 to IdFTPServer4, waiting up to 2500 ms each for its
// connection threads.
void deactivateFtpServers(TSkribolantiumService& service);
