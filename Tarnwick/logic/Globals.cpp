/*
 * Defines the reader's shared values with their defaults. Most start empty or zero and are filled
 * during start-up.
 */
#include "Globals.h"

std::string g_strDocPath;
std::string g_strModuleDir;
std::string g_strAuthResult;
std::string g_strServerHost;
std::string g_strProgId = "Tarnwick.Document";
std::string g_strExeName = "Tarnwick.exe";
std::string g_strTypeName = "PDF 문서";
std::string g_strExePath;
std::string g_strRegValue;
std::string g_strTextResult;
int g_nServerPort = 0;
int g_bInternalNetwork = 0;

// Seven fields separated by "\n", the second one empty. RegisterFileTypes takes the last field as
// g_strTypeName.
const char *const kDocTemplateString =
    "Quorvia\n\nQuorvia\nQuorvia Files (*.pdf;*.zepdf)\n.pdf;.zepdf\nQuorvia.Document\nQuorvia.Document";
