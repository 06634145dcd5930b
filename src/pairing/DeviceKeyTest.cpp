#include "pairing/DeviceKey.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include <string>

namespace tessline::pairing {
namespace {

// The viewer's key file as the library reads it, to build files our own writer never makes.
EVP_PKEY* readPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

std::string writePem(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr, const char* passPhrase = nullptr) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, passPhrase, passPhrase ? 1 : 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(bio);
  return pem;
}

// A P-256 file holding `secret`'s private scalar beside `other`'s public point, as an edited or
// damaged file may: the library reads such a pair without complaint.
std::string mismatchedPem(const DeviceKey& secret, const DeviceKey& other) {
  EVP_PKEY* own = readPem(secret.pem());
  BIGNUM* scalar = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(own, OSSL_PKEY_PARAM_PRIV_KEY, &scalar), 1);
  const Bytes point = other.publicKey();
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* mixed = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(context), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(context, &mixed, EVP_PKEY_KEYPAIR, params), 1);
  const std::string pem = mixed ? writePem(mixed) : std::string();
  EVP_PKEY_free(mixed);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(scalar);
  EVP_PKEY_free(own);
  return pem;
}

// Stands in for the terminal: answers every pass-phrase prompt with "secret" and counts them.
int prompts = 0;
int answerPrompt(UI* ui, UI_STRING* string) {
  if (UI_get_string_type(string) != UIT_PROMPT && UI_get_string_type(string) != UIT_VERIFY) return 1;
  ++prompts;
  return UI_set_result(ui, string, "secret") == 0 ? 1 : 0;
}

TEST(DeviceKey, RefusesAKeyFileWhosePublicHalfIsAnotherKeys) {
  const std::optional<DeviceKey> secret = DeviceKey::generate();
  const std::optional<DeviceKey> other = DeviceKey::generate();
  ASSERT_TRUE(secret && other);
  const std::string pem = mismatchedPem(*secret, *other);
  ASSERT_FALSE(pem.empty());
  EXPECT_FALSE(DeviceKey::fromPem(pem));
  // The file as our own writer makes it still reads.
  EXPECT_TRUE(DeviceKey::fromPem(secret->pem()));
}

TEST(DeviceKey, RefusesAnEncryptedKeyFileWithoutAskingForItsPassPhrase) {
  const std::optional<DeviceKey> device = DeviceKey::generate();
  ASSERT_TRUE(device);
  EVP_PKEY* key = readPem(device->pem());
  ASSERT_NE(key, nullptr);
  const std::string encrypted = writePem(key, EVP_aes_128_cbc(), "secret");
  EVP_PKEY_free(key);
  ASSERT_NE(encrypted.find("ENCRYPTED"), std::string::npos);

  UI_METHOD* terminal = UI_create_method("answers every prompt");
  UI_method_set_reader(terminal, answerPrompt);
  const UI_METHOD* before = UI_get_default_method();
  UI_set_default_method(terminal);
  prompts = 0;
  const std::optional<DeviceKey> read = DeviceKey::fromPem(encrypted);
  UI_set_default_method(before);
  UI_destroy_method(terminal);
  EXPECT_FALSE(read);
  EXPECT_EQ(prompts, 0);
}

}  // namespace
}  // namespace tessline::pairing
