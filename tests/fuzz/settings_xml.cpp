// Settings.xml and the server address lists it holds, and every service address built from
// a domain it names. Defaults always fill the lists, and each address template, filled with
// values, gives the domain exactly as written followed by its path and the values: a "%" of
// the domain never acts as a conversion, and the RePass address is filled like the others.

#include <string>

#include "config/service_addresses.h"
#include "config/settings_file.h"
#include "fuzz_support.h"
#include "link/my_socket.h"
#include "platform/address_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SettingsFileData settings;
    if (ParseSettingsDocument(AsText(data, size), &settings) != SettingsParseResult::Ok)
        return 0;
    FUZZ_CHECK(!settings.server.empty() && !settings.server1.empty());
    FUZZ_CHECK(!settings.serverDX.empty() && !settings.serverWT.empty());
    FUZZ_CHECK(settings.domain.empty() || !settings.domain1.empty()); // Domain1 defaults to Domain
    FUZZ_CHECK(settings.updateList.empty() || !settings.updateList1.empty());
    FUZZ_CHECK(settings.hasUpdateBGPic || settings.pictureVersion == "0");

    for (const auto* domains : {&settings.domain, &settings.domain1}) {
        for (const std::string& d : *domains) {
            for (const bool withParam : {true, false}) {
                const ServiceAddresses a = BuildDomainAddresses(d, settings.webMainUrl, withParam);
                FUZZ_CHECK(FillRePassAddress(a.rePass, "P")
                           == d + "Nuvaro/Track/RePass.aspx?pwd=P" + (withParam ? "&param=param" : ""));
                FUZZ_CHECK(FillAddressTemplate(a.validate, {"U", "T", "7"})
                           == d + "Nuvaro/UserCenter/Validate.aspx?UserName=U&Validate=T&Version=7");
                FUZZ_CHECK(FillAddressTemplate(a.sessionOut, {"U"}) == d + "Nuvaro/Track3/SessionOut.aspx?user=U");
                FUZZ_CHECK(FillAddressTemplate(a.openUrl, {"X"}) == a.mainPage + "?openUrl=X");
                FUZZ_CHECK(a.mainPage == d + settings.webMainUrl);
                FUZZ_CHECK(FillAddressTemplate(a.logAnalysis, {"600000"})
                           == d + "Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=600000&ztype=1");
            }
        }
    }
    return 0;
}
