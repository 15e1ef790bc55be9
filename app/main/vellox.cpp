// The program: the maintenance run on the host's services.
#include "app/Run.h"
#include "platform/HostPlatform.h"

int main(int argc, char** argv) {
    vellox::platform::HostPlatform host(argc, argv);
    vellox::platform::Platform platform = host.platform();
    vellox::app::RunOptions options;
    options.catchFatalSignals = true;
    options.restoreTerminal = &vellox::platform::HostPlatform::restoreTerminal;
    options.driveMapError = host.driveMapError();
    options.unmappedDirectoryText = host.unmappedDirectoryText();
    const int code = vellox::app::runMain(platform, options);
    host.console().finish();
    return code;
}
