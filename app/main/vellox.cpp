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
    int code = vellox::app::runMain(platform, options);
    host.console().finish();
    // A run whose screen could not be written (standard output on a full
    // disk) has not done all it reports: it does not end as complete.
    if ((code == 0 || code == 1) && host.console().outputError() != 0) code = host.console().outputError();
    return code;
}
