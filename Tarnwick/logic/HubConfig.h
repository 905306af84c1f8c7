// The server configuration "hub.properties" beside the program, the internal-network
// check, the local address and the program's version text.
#pragma once
#include <string>

// The frame keeps the first five lines of the configuration.
constexpr int kHubLineCount = 5;

// Reads up to five lines of path into lines (each at most 199 bytes; reading stops at a
// longer line or at the end). A missing file leaves every line empty. Returns 0.
int ReadHubProperties(const std::string &path, std::string lines[kHubLineCount]);
// The configuration file beside the running program.
std::string HubPropertiesPath();

// The dotted IPv4 text of the machine's first non-loopback address, or "".
std::string GetLocalIpAddress();

// Asks the server of lines 1 and 2 whether this machine is on the internal network.
// Sets g_strServerHost, g_nServerPort and, on an answer, g_bInternalNetwork. Returns 0
// for an answer ("TRUE" or "FALSE"); otherwise 1 with the text to show in *message.
int RequestInternalNetwork(const std::string lines[kHubLineCount], std::string *message);

// The program's file version as "%d,%d,%d,%d", cut to 99 characters; returns its length.
int GetModuleVersionString(char out[100]);

// The about box's version line for a version text "4,0,0,9": blanks removed, "," -> ".",
// in the text "Quorvia 버전 %s".
std::string AboutVersionText(const std::string &version);
