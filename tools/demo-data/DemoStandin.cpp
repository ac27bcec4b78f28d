#include "DemoStandin.h"

#include "DemoScenes.h"
#include "DemoSession.h"
#include "LoginScene.h"

#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace TW;

namespace DemoData {

namespace {

constexpr const char* kKeyFile = "server-key.pem";
// Its public half, which the network tools take (--key).
constexpr const char* kPublicKeyFile = "server-pub.der";
constexpr const char* kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kPemEnd = "-----END PRIVATE KEY-----";

std::string base64(const std::string& bytes, bool lines)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), lines, 64));
    return out;
}

// The bytes as the file, made with the mode (less the umask) through a part file.
bool writeWhole(const TWString& path, const std::string& bytes, mode_t mode)
{
    const TWString part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0;
}

// A new RSA key in PKCS #8 PEM form, written for its owner's eyes only.
bool makeKey(const TWString& path)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSA::PrivateKey key;
    key.GenerateRandomWithKeySize(random, 2048);
    std::string der;
    CryptoPP::StringSink sink(der);
    key.Save(sink);
    const std::string pem = std::string(kPemBegin) + "\n" + base64(der, true) + kPemEnd + "\n";
    return writeWhole(path, pem, 0600);
}

// The public half of the PEM file's key in DER form (SubjectPublicKeyInfo); empty when unreadable.
std::string publicKeyDer(const TWString& path)
{
    std::ifstream in(path.std(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    const std::size_t begin = pem.find(kPemBegin), end = pem.find(kPemEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    try {
        std::string der;
        const std::size_t from = begin + std::string(kPemBegin).size();
        CryptoPP::StringSource(pem.substr(from, end - from), true,
                               new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
        CryptoPP::RSA::PrivateKey key;
        CryptoPP::StringSource source(der, true);
        key.Load(source);
        std::string publicDer;
        CryptoPP::StringSink sink(publicDer);
        CryptoPP::RSA::PublicKey(key).Save(sink);
        return publicDer;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

bool writeStandinConfig(const TWString& path)
{
    ConfigFile ini(path, 1);
    const auto set = [&ini](const TWString& section, const char* key, const TWString& value) {
        ini.setValue(section, key, IVariant(value));
    };
    set("Standin", "SecurityKey", kKeyFile);
    set("Standin", "ClockOffset", "0");
    const TWString user = TWString("User.") + kDemoLearner;
    set(user, "Password", kDemoPassword);
    set(user, "Domain", "demo");
    set(user, "Oid", "1001");
    set(user, "ClassName", "IUser");
    set(user, "Description", "The demo learner");
    set(user, "LoginCount", "0");
    set(user, "SchoolYear", "2026");
    set(user, "Permissions", "student");
    set("Domain.demo", "Description", "The demo school");
    // The learner's one entry point is the demo curriculum's start.
    set("SupervisorCurriculum", "file", TWString("../") + kCurriculumFile);
    set("SupervisorUsers", kDemoLearner, "1700000000; 1: 1");
    set("SupervisorEntryPoints", "1", TWString("1, ") + kCurriculumStart);
    set("Supervisor", "RootOid", "7000");
    set("Supervisor", "RootVersion", "1");
    // The project of the scenes the activities bring local (the demo folder's store holds them).
    const TWString project = TWString("Project.") + kLoginProject;
    set(project, "Oid", "7001");
    set(project, "Version", "1");
    set(project, (TWString("Desc.") + demoSceneName(kLoginName)).c_str(), "1 1");
    for (const DemoActivityScene& scene : kActivityScenes)
        set(project, (TWString("Desc.") + demoSceneName(scene.name)).c_str(), "1 1");
    return ini.save();
}

bool writeSessionIni(const TWString& path, const TWString& storeFile, const std::string& key)
{
    ConfigFile config(path, 1);
    const auto set = [&config](const char* section, const char* key, const IVariant& value) {
        config.setValue(section, key, value);
    };
    set("AppConfig", "RunInWindow", IVariant(true));
    // Online to the stand-in on this computer only: no listener, no broadcast.
    set("AppConfig", "GoOnline", IVariant(true));
    set("AppConfig", "AllowListeners", IVariant(false));
    set("AppConfig", "UdpPort", IVariant(0));
    set("AppConfig", "NSHost", IVariant("127.0.0.1"));
    set("AppConfig", "NSPort", IVariant(kStandinPort));
    set("AppConfig", "ServerPublicKey", IVariant(TWString(key)));
    set("AppConfig", "UseListenProxy", IVariant("always"));
    set("UserConfig", "DefaultDomain", IVariant("demo"));
    // The demo's own store, which holds the scenes.
    set("Download", "assetSearchPath", IVariant("localStore"));
    set("localStore", "type", IVariant("sqlite"));
    set("localStore", "name", IVariant("store"));
    set("localStore", "filename", IVariant(storeFile));
    return config.save();
}

} // namespace

bool writeDemoStandin(const TWString& folder, const TWString& storeFile)
{
    const TWString standin = IPath::join({folder, kStandinFolder}, "/");
    const TWString session = IPath::join({folder, kSessionFolder}, "/");
    // The stand-in's folder holds its private key: its maker's alone, whatever the umask and
    // a shared folder's rules give what is made in it later.
    if ((!IDir::exists(standin) && ::mkdir(standin.c_str(), 0700) != 0) || !IDir::makePath(session)) {
        std::fprintf(stderr, "demo-data: cannot make %s and %s\n", standin.c_str(), session.c_str());
        return false;
    }
    const TWString config = IPath::join({standin, "demo.ini"}, "/");
    if (!IFile::exists(config) && !writeStandinConfig(config)) {
        std::fprintf(stderr, "demo-data: cannot write %s\n", config.c_str());
        return false;
    }
    const TWString keyFile = IPath::join({standin, kKeyFile}, "/");
    if (!IFile::exists(keyFile) && !makeKey(keyFile)) {
        std::fprintf(stderr, "demo-data: cannot write %s\n", keyFile.c_str());
        return false;
    }
    const TWString publicFile = IPath::join({standin, kPublicKeyFile}, "/");
    const TWString ini = IPath::join({session, "TW.Ini"}, "/");
    if (IFile::exists(ini) && IFile::exists(publicFile))
        return true;
    const std::string key = publicKeyDer(keyFile);
    if (key.empty()) {
        std::fprintf(stderr, "demo-data: no RSA private key in %s\n", keyFile.c_str());
        return false;
    }
    // The public half, for anyone to read: what the network tools take as --key.
    if (!IFile::exists(publicFile) && !writeWhole(publicFile, key, 0666)) {
        std::fprintf(stderr, "demo-data: cannot write %s\n", publicFile.c_str());
        return false;
    }
    if (IFile::exists(ini))
        return true;
    // The session folder is the program's working folder then: a relative store is the
    // demo folder's, one up.
    const TWString sessionStore =
        !storeFile.empty() && storeFile[0] == '/' ? storeFile : IPath::join({"..", storeFile.std()}, "/");
    if (!writeSessionIni(ini, sessionStore, base64(key, false))) {
        std::fprintf(stderr, "demo-data: cannot write %s\n", ini.c_str());
        return false;
    }
    return true;
}

} // namespace DemoData
