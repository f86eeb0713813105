// The codec and OpenSSL functions the host calls, each defined here to load its library on the
// first call (see LazyLibrary.h). Each definition takes its parameter and result types from the
// library's own header, so a definition that does not match the library's declaration fails to
// compile. A function the library comes to call that is missing here is still found: the link
// then names its library at start-up again, as before, and only that saving is lost.

#include "zentrova/LazyLibrary.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <samplerate.h>
#include <sndfile.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <tuple>

namespace {

// Declared without a body, so that only the form matched below is usable: an entry naming anything
// but a plain function (a variadic or noexcept function, a variable) has no Result to give and
// does not compile.
template <typename Function>
struct Signature;

// Takes a function type apart by partial specialization. With decltype(sf_open), Result is
// SNDFILE*, Argument<0> is const char*, Argument<1> is int and Argument<2> is SF_INFO*. An empty
// parameter list gives an empty tuple, from which no Argument can be taken.
template <typename Result_, typename... Arguments>
struct Signature<Result_(Arguments...)> {
    using Result = Result_;
    template <size_t I>
    using Argument = std::tuple_element_t<I, std::tuple<Arguments...>>;
};

// The real function, found once: a function-local static is initialized once, whatever the
// threads that call it first.
template <typename Function>
Function* find(zentrova::host::LazyLibrary& library, const char* name) {
    // entryPoint returns a non-null address or ends the process, so the result is called without a
    // test. dlsym hands out a void*, which POSIX systems let be cast to a function pointer.
    // Nothing checks the address against Function at run time: the type rests on the header this
    // was compiled with, and the library loaded has to agree with it.
    return reinterpret_cast<Function*>(library.entryPoint(name));
}

} // namespace

// The type of parameter i, counted from 0, as the header declares it. Here name is a real function
// and not a template parameter, so the type is known at once and needs no typename before it.
#define ZENTROVA_LAZY_ARGUMENT(name, i) Signature<decltype(name)>::Argument<i>

// Defines the function under its C name, so that calls linked into the host arrive here and go on
// through real. The first call loads the library and looks the name up; later ones only pass the
// static's guard. The lookup uses that library's own handle, which keeps it from finding this
// definition and calling itself for ever. name arrives here already macro-expanded, so #name is
// the symbol really exported: an entry for mpg123_param that the header renames looks up
// "mpg123_param2". parameters and arguments come in parentheses, which keep their commas within
// one macro argument.
#define ZENTROVA_LAZY_DEFINE(library, name, parameters, arguments)                                   \
    extern "C" Signature<decltype(name)>::Result name parameters {                                   \
        static decltype(name)* const real = find<decltype(name)>(zentrova::host::LazyLibrary::library(), #name); \
        return real arguments;                                                                       \
    }

// The two empty pairs of parentheses become the parameter list and the call. In C++ an empty list
// means no parameters, so it agrees with a C header's (void).
#define ZENTROVA_LAZY_ENTRY_0(library, name) ZENTROVA_LAZY_DEFINE(library, name, (), ())
// As an example, SSL_free with this macro becomes a void function taking SSL* a0 whose last line
// is "return real(a0);". Returning a void expression from a void function is allowed, so functions
// with and without a result share one definition.
#define ZENTROVA_LAZY_ENTRY_1(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name, (ZENTROVA_LAZY_ARGUMENT(name, 0) a0), (a0))
// The number in the macro's name has to equal the header's parameter count. Too high a number asks
// for an Argument that is not there, and too low a one calls real with an argument missing; both
// fail to compile.
#define ZENTROVA_LAZY_ENTRY_2(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1), (a0, a1))
// With sf_seek, a0 is the SNDFILE*, a1 the sf_count_t offset and a2 the int whence. Arguments keep
// their order and exact types, so no 64-bit offset is narrowed on its way through.
#define ZENTROVA_LAZY_ENTRY_3(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 2) a2),                                       \
                         (a0, a1, a2))
// SSL_CTX_ctrl and SSL_ctrl are among the entries of this size. Several calls that look like
// functions in ssl.h are macros over these two, so it is these that need an entry, not the names
// written in the calling code.
#define ZENTROVA_LAZY_ENTRY_4(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 2) a2, ZENTROVA_LAZY_ARGUMENT(name, 3) a3),   \
                         (a0, a1, a2, a3))
// Parameters passed by value work like the others: the fifth of ov_open_callbacks is a whole
// ov_callbacks structure, which a4 holds as a copy and hands to the real function by value again.
#define ZENTROVA_LAZY_ENTRY_5(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 2) a2, ZENTROVA_LAZY_ARGUMENT(name, 3) a3,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 4) a4),                                       \
                         (a0, a1, a2, a3, a4))
// A function type drops a parameter's own const and turns arrays into pointers. The const int
// sample count of lame_encode_buffer is therefore a plain int a3, and its sample arrays are const
// short pointers a1 and a2, which still define the same function.
#define ZENTROVA_LAZY_ENTRY_6(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 2) a2, ZENTROVA_LAZY_ARGUMENT(name, 3) a3,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 4) a4, ZENTROVA_LAZY_ARGUMENT(name, 5) a5),   \
                         (a0, a1, a2, a3, a4, a5))
// Seven is the most an entry below needs, for ov_read. ZENTROVA_LAZY_ENTRY pastes the count into
// the macro's name, so a function with eight parameters first needs a ZENTROVA_LAZY_ENTRY_8
// written here in the same pattern.
#define ZENTROVA_LAZY_ENTRY_7(library, name)                                                         \
    ZENTROVA_LAZY_DEFINE(library, name,                                                              \
                         (ZENTROVA_LAZY_ARGUMENT(name, 0) a0, ZENTROVA_LAZY_ARGUMENT(name, 1) a1,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 2) a2, ZENTROVA_LAZY_ARGUMENT(name, 3) a3,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 4) a4, ZENTROVA_LAZY_ARGUMENT(name, 5) a5,    \
                          ZENTROVA_LAZY_ARGUMENT(name, 6) a6),                                       \
                         (a0, a1, a2, a3, a4, a5, a6))

// The number of parameters, then the library, then the function.
#define ZENTROVA_LAZY_ENTRY(count, library, name) ZENTROVA_LAZY_ENTRY_##count(library, name)

// OpenSSL: TLS
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_check_private_key)
ZENTROVA_LAZY_ENTRY(4, ssl, SSL_CTX_ctrl)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_free)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_get_default_passwd_cb_userdata)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_CTX_get_ex_data)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_get_verify_callback)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_CTX_load_verify_locations)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_new)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_CTX_set_default_passwd_cb_userdata)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_CTX_set_default_verify_paths)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_CTX_set_ex_data)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_CTX_set_options)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_CTX_set_verify)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_CTX_use_PrivateKey_file)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_CTX_use_certificate_chain_file)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_accept)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_connect)
ZENTROVA_LAZY_ENTRY(4, ssl, SSL_ctrl)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_free)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_get0_param)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_get_error)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_get_ex_data)
ZENTROVA_LAZY_ENTRY(0, ssl, SSL_get_ex_data_X509_STORE_CTX_idx)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_get_shutdown)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_get_verify_mode)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_get_verify_result)
ZENTROVA_LAZY_ENTRY(1, ssl, SSL_new)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_read)
ZENTROVA_LAZY_ENTRY(2, ssl, SSL_set1_host)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_set_bio)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_set_ex_data)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_set_verify)
ZENTROVA_LAZY_ENTRY(3, ssl, SSL_write)
ZENTROVA_LAZY_ENTRY(0, ssl, TLS_client_method)
ZENTROVA_LAZY_ENTRY(0, ssl, TLS_method)
ZENTROVA_LAZY_ENTRY(0, ssl, TLS_server_method)

// OpenSSL: BIOs, errors, digests, random numbers, certificate checks
ZENTROVA_LAZY_ENTRY(4, crypto, BIO_ctrl)
ZENTROVA_LAZY_ENTRY(1, crypto, BIO_ctrl_pending)
ZENTROVA_LAZY_ENTRY(1, crypto, BIO_free)
ZENTROVA_LAZY_ENTRY(4, crypto, BIO_new_bio_pair)
ZENTROVA_LAZY_ENTRY(3, crypto, BIO_read)
ZENTROVA_LAZY_ENTRY(3, crypto, BIO_write)
ZENTROVA_LAZY_ENTRY(3, crypto, CRYPTO_free)
ZENTROVA_LAZY_ENTRY(3, crypto, CRYPTO_memcmp)
ZENTROVA_LAZY_ENTRY(0, crypto, OPENSSL_thread_stop)
ZENTROVA_LAZY_ENTRY(0, crypto, ERR_clear_error)
ZENTROVA_LAZY_ENTRY(0, crypto, ERR_get_error)
ZENTROVA_LAZY_ENTRY(1, crypto, ERR_lib_error_string)
ZENTROVA_LAZY_ENTRY(1, crypto, ERR_reason_error_string)
ZENTROVA_LAZY_ENTRY(6, crypto, EVP_Digest)
ZENTROVA_LAZY_ENTRY(0, crypto, EVP_sha1)
ZENTROVA_LAZY_ENTRY(0, crypto, EVP_sha256)
ZENTROVA_LAZY_ENTRY(2, crypto, RAND_bytes)
ZENTROVA_LAZY_ENTRY(1, crypto, X509_STORE_CTX_get_current_cert)
ZENTROVA_LAZY_ENTRY(1, crypto, X509_STORE_CTX_get_error_depth)
ZENTROVA_LAZY_ENTRY(2, crypto, X509_STORE_CTX_get_ex_data)
ZENTROVA_LAZY_ENTRY(2, crypto, X509_VERIFY_PARAM_set1_ip_asc)
ZENTROVA_LAZY_ENTRY(5, crypto, X509_check_host)
ZENTROVA_LAZY_ENTRY(3, crypto, X509_check_ip_asc)
ZENTROVA_LAZY_ENTRY(1, crypto, X509_verify_cert_error_string)

// libsndfile
ZENTROVA_LAZY_ENTRY(1, sndfile, sf_close)
ZENTROVA_LAZY_ENTRY(4, sndfile, sf_command)
ZENTROVA_LAZY_ENTRY(1, sndfile, sf_error)
ZENTROVA_LAZY_ENTRY(1, sndfile, sf_error_number)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_open)
ZENTROVA_LAZY_ENTRY(4, sndfile, sf_open_fd)
ZENTROVA_LAZY_ENTRY(4, sndfile, sf_open_virtual)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_readf_float)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_readf_short)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_seek)
ZENTROVA_LAZY_ENTRY(1, sndfile, sf_strerror)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_write_raw)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_writef_float)
ZENTROVA_LAZY_ENTRY(3, sndfile, sf_writef_short)

// libvorbis
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_analysis)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_analysis_blockout)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_analysis_buffer)
ZENTROVA_LAZY_ENTRY(5, vorbis, vorbis_analysis_headerout)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_analysis_init)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_analysis_wrote)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_bitrate_addblock)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_bitrate_flushpacket)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_block_clear)
ZENTROVA_LAZY_ENTRY(2, vorbis, vorbis_block_init)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_comment_clear)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_comment_init)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_dsp_clear)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_info_clear)
ZENTROVA_LAZY_ENTRY(1, vorbis, vorbis_info_init)

// libvorbisenc
ZENTROVA_LAZY_ENTRY(4, vorbisenc, vorbis_encode_init_vbr)

// libvorbisfile
ZENTROVA_LAZY_ENTRY(1, vorbisfile, ov_clear)
ZENTROVA_LAZY_ENTRY(2, vorbisfile, ov_info)
ZENTROVA_LAZY_ENTRY(5, vorbisfile, ov_open_callbacks)
ZENTROVA_LAZY_ENTRY(1, vorbisfile, ov_pcm_tell)
ZENTROVA_LAZY_ENTRY(2, vorbisfile, ov_pcm_total)
ZENTROVA_LAZY_ENTRY(7, vorbisfile, ov_read)

// libogg
ZENTROVA_LAZY_ENTRY(1, ogg, ogg_page_eos)
ZENTROVA_LAZY_ENTRY(1, ogg, ogg_stream_clear)
ZENTROVA_LAZY_ENTRY(2, ogg, ogg_stream_flush)
ZENTROVA_LAZY_ENTRY(2, ogg, ogg_stream_init)
ZENTROVA_LAZY_ENTRY(2, ogg, ogg_stream_packetin)
ZENTROVA_LAZY_ENTRY(2, ogg, ogg_stream_pageout)

// LAME
ZENTROVA_LAZY_ENTRY(1, mp3lame, lame_close)
ZENTROVA_LAZY_ENTRY(6, mp3lame, lame_encode_buffer)
ZENTROVA_LAZY_ENTRY(3, mp3lame, lame_encode_flush)
ZENTROVA_LAZY_ENTRY(0, mp3lame, lame_init)
ZENTROVA_LAZY_ENTRY(1, mp3lame, lame_init_params)
ZENTROVA_LAZY_ENTRY(1, mp3lame, lame_print_config)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_VBR)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_bWriteVbrTag)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_debugf)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_errorf)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_in_samplerate)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_mode)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_msgf)
ZENTROVA_LAZY_ENTRY(2, mp3lame, lame_set_num_channels)

// libmpg123 (mpg123.h renames some functions to their current versions: mpg123_param2, mpg123_info2)
ZENTROVA_LAZY_ENTRY(4, mpg123, mpg123_decode_frame)
ZENTROVA_LAZY_ENTRY(1, mpg123, mpg123_delete)
ZENTROVA_LAZY_ENTRY(3, mpg123, mpg123_feed)
ZENTROVA_LAZY_ENTRY(4, mpg123, mpg123_format)
ZENTROVA_LAZY_ENTRY(1, mpg123, mpg123_format_none)
ZENTROVA_LAZY_ENTRY(4, mpg123, mpg123_getformat)
ZENTROVA_LAZY_ENTRY(2, mpg123, mpg123_info)
ZENTROVA_LAZY_ENTRY(1, mpg123, mpg123_length)
ZENTROVA_LAZY_ENTRY(2, mpg123, mpg123_new)
ZENTROVA_LAZY_ENTRY(1, mpg123, mpg123_open_feed)
ZENTROVA_LAZY_ENTRY(4, mpg123, mpg123_param)
ZENTROVA_LAZY_ENTRY(2, mpg123, mpg123_rates)

// libsamplerate
ZENTROVA_LAZY_ENTRY(1, samplerate, src_delete)
ZENTROVA_LAZY_ENTRY(1, samplerate, src_get_channels)
ZENTROVA_LAZY_ENTRY(1, samplerate, src_is_valid_ratio)
ZENTROVA_LAZY_ENTRY(3, samplerate, src_new)
ZENTROVA_LAZY_ENTRY(2, samplerate, src_process)
ZENTROVA_LAZY_ENTRY(1, samplerate, src_reset)
ZENTROVA_LAZY_ENTRY(2, samplerate, src_set_ratio)

// asio's OpenSSL set-up unloads OpenSSL's configuration modules when the program ends, whether or
// not the program used OpenSSL; a library that was never loaded has none to unload, and loading it
// only to be told so would undo the saving for every command that makes no connection.
extern "C" void CONF_modules_unload(int all) {
    // This test has to stay ahead of the static below, whose initialization goes through
    // entryPoint and would load libcrypto. It looks at the handle kept by crypto() alone, and runs
    // on each call, so a call made before the library is loaded does not settle what a later one
    // does.
    if (!zentrova::host::LazyLibrary::crypto().loaded())
        return;
    // Written out by hand because the macros leave no room for the early return. By now the handle
    // is set, so entryPoint's load returns at once and only the lookup remains. A static passed
    // over by the return stays uninitialized and is filled in by the first call that gets this
    // far.
    static decltype(CONF_modules_unload)* const real =
        find<decltype(CONF_modules_unload)>(zentrova::host::LazyLibrary::crypto(), "CONF_modules_unload");
    // The flag is passed on unchanged, so once libcrypto is loaded the unloading is as the real
    // function does it.
    real(all);
}
