/*
 * Gives the options UI its texts for colour correction and log verbosity, and passes the verbosity
 * switches on to the process-wide message log. After a switch changes, apply has to be called
 * again for the log to follow. The map keys repeat the names the header gives to the settings, so
 * a rename has to be made in both places.
 */
#include "config/OutputSettings.h"

#include "core/Log.h"

namespace kx {

KXCComplexType::HelpMap ColorCorrectionSettingsBase::helpTexts() const {
    return {
        {"colorCorrection",
         "What type of color correction to do to outputs, None, Gamma and SRGB are the supported "
         "values"},
        {"gamma", "Sets output gamma correction. Only valid if outputCorrection is set to Gamma"},
    };
}

KXCComplexType::HelpMap OutputVerbosityBase::helpTexts() const {
    return {
        {"errorPrint", "Enable messages of error type"},
        {"warningPrint", "Enable messages of warning type"},
        {"benchmarkPrint", "Enable messages of benchmark type"},
        {"progressPrint", "Enable messages of progress type"},
        {"infoPrint", "Enable messages of info type"},
        {"verbosePrint", "Enable messages of verbose type"},
        {"debugPrint", "Enable messages of debug type"},
        {"debugFile", "Enable saving all log messages to file."},
    };
}

void OutputVerbosityBase::apply(const std::string& projectDir) const {
    MessageLog& log = MessageLog::instance();
    // The order is the one the options reader has always used; keep it.
    log.setTypeEnabled(ERROR, errorPrint.value);
    log.setTypeEnabled(WARNING, warningPrint.value);
    log.setTypeEnabled(DEBUG, debugPrint.value);
    log.setTypeEnabled(VERBOSE, verbosePrint.value);
    log.setTypeEnabled(PROGRESS, progressPrint.value);
    log.setTypeEnabled(BENCH, benchmarkPrint.value);
    log.setTypeEnabled(INFO, infoPrint.value);
    // The log is shared by the process, so the off case must clear a path set by an earlier call.
    // A projectDir of /proj gives /proj/nimbal/temp/debug.out; an empty one gives a path starting
    // at the root.
    if (debugFile.value)
        log.setDebugFile(projectDir + "/nimbal/temp/debug.out");
    else
        log.clearDebugFile();
}

} // namespace kx
