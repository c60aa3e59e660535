// nelvo-sign: the vendor's side of signed updates.
//   nelvo-sign keygen KEYFILE                        a new key; prints the public key
//   nelvo-sign sign KEYFILE FOLDER [--release TIME]  writes the manifest and its signature
//   nelvo-sign verify PUBLICKEY FOLDER               checks FOLDER as the updaters will
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/failure.h"
#include "signing/signing.h"

namespace {

int usage(const std::string& why) {
    std::cerr << "nelvo-sign: " << why << "\n"
              << "usage: nelvo-sign keygen KEYFILE\n"
              << "       nelvo-sign sign KEYFILE FOLDER [--release YYYY-MM-DDTHH:MM:SSZ]\n"
              << "       nelvo-sign verify PUBLICKEY[,PUBLICKEY...] FOLDER\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nelvo;
    if (argc < 2) return usage("missing command");
    const std::string command = argv[1];
    try {
        if (command == "keygen") {
            if (argc != 3) return usage("keygen takes one key file");
            std::cout << signing::generateKey(argv[2]) << "\n";
            return 0;
        }
        if (command == "sign") {
            std::string release;
            if (argc == 6 && std::string(argv[4]) == "--release")
                release = argv[5];
            else if (argc != 4)
                return usage("sign takes a key file, a folder and optionally --release TIME");
            if (release.empty()) release = signing::releaseTimeNow();
            const UpdateManifest m = signing::signFolder(argv[2], argv[3], release);
            std::cout << "signed release " << m.release << " (" << m.files.size() << " files):";
            for (const ManifestFile& f : m.files) std::cout << " " << f.name;
            std::cout << "\n";
            return 0;
        }
        if (command == "verify") {
            if (argc != 4) return usage("verify takes a public key and a folder");
            const SignedUpdateCheck check = signing::verifyFolder(argv[2], argv[3]);
            for (const std::string& line : check.logLines()) (check.accepted() ? std::cout : std::cerr) << line << "\n";
            return check.accepted() ? 0 : 1;
        }
        return usage("unknown command: " + command);
    } catch (const Failure& f) {
        std::cerr << "nelvo-sign: " << f.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "nelvo-sign: " << e.what() << "\n";
    }
    return 1;
}
