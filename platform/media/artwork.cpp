/*
 * Turns an artwork address into bytes and a MIME type, choosing by the address's scheme: a file is
 * read, inline Base64 is decoded, a web address is downloaded through libcurl. Each way gives
 * either the bytes or nothing plus a reason in `why`, which is written without a null test, so
 * callers must pass a real string. fetch_artwork then refuses an empty result and lets sniff name
 * the type from the bytes, whatever the address or server claimed.
 */
#include "platform/media/artwork.h"

#include <curl/curl.h>

#include <openssl/evp.h>

#include <fstream>

namespace korvel::platform::media {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hexadecimal, else the "%" is kept as it stands: "%20"
        // gives 2 * 16 + 0 = 32, a space, while "100%" and "%zz" pass unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> read_file(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "can't open " + path;
        return std::nullopt;
    }
    // One byte more than the limit is asked for: getting it proves the file too large without
    // reading the rest.
    std::string bytes(kMaxArtworkBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxArtworkBytes) {
        *why = path + " is larger than " + std::to_string(kMaxArtworkBytes) + " bytes";
        return std::nullopt;
    }
    return bytes;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* bytes = static_cast<std::string*>(out);
    // Returning less than was offered makes libcurl stop with a write error. This holds the limit
    // when the server declares no length, which CURLOPT_MAXFILESIZE_LARGE can't judge beforehand.
    if (bytes->size() + size * count > kMaxArtworkBytes) return 0;  // ends the transfer
    bytes->append(data, size * count);
    return size * count;
}

std::optional<std::string> download(const std::string& url, std::string* why) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *why = "no HTTP client";
        return std::nullopt;
    }
    std::string bytes;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: the picture is where the player said, or there is none.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kArtworkTimeout.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxArtworkBytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        *why = std::string("artwork download failed: ") + curl_easy_strerror(code);
        return std::nullopt;
    }
    // CURLOPT_FAILONERROR only covers codes from 400 up; this also turns away redirects, which
    // aren't followed, and answers such as 204.
    if (status != 200) {
        *why = "the artwork address answered " + std::to_string(status);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> sniff(const std::string& b) {
    auto starts = [&](std::string_view magic) { return b.size() >= magic.size() && b.compare(0, magic.size(), magic) == 0; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF also holds other formats such as WAV; bytes 8 to 11 name the one inside, after a
    // four-byte size.
    if (b.size() >= 12 && starts("RIFF") && b.compare(8, 4, "WEBP") == 0) return "image/webp";
    if (starts("BM")) return "image/bmp";
    return std::nullopt;
}

std::optional<Image> fetch_artwork(const std::string& url, std::string* why) {
    std::optional<std::string> bytes;
    if (url.starts_with("file://")) {
        std::string rest = url.substr(7);
        // Drops the host: "host/a.png" becomes "/a.png". With no slash, find gives npos and min
        // turns it into the length, so the path is empty and substr doesn't throw.
        if (!rest.starts_with("/")) rest = rest.substr(std::min(rest.size(), rest.find('/')));  // file://host/path
        bytes = read_file(percent_decoded(rest), why);
    } else if (url.starts_with("data:")) {
        const auto comma = url.find(',');
        if (comma == std::string::npos || url.substr(0, comma).find(";base64") == std::string::npos) {
            *why = "only Base64 data addresses are read";
            return std::nullopt;
        }
        const std::string text = url.substr(comma + 1);
        // Four Base64 characters carry three bytes, so this bounds the decoded size before
        // anything is allocated for it, and keeps the length within the int the decoder takes.
        if (text.size() > kMaxArtworkBytes / 3 * 4 + 4) {
            *why = "the inline artwork is too large";
            return std::nullopt;
        }
        std::string out(text.size() / 4 * 3 + 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        if (n < 0) {
            *why = "the inline artwork doesn't decode";
            return std::nullopt;
        }
        std::size_t pad = 0;  // the decoder writes a zero byte for each "=" of the padding
        for (auto it = text.rbegin(); it != text.rend() && *it == '=' && pad < 2; ++it) ++pad;
        // "QQ==" decodes to n = 3 with pad = 2, which leaves the one byte "A".
        out.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(pad, static_cast<std::size_t>(n)));
        bytes = out;
    } else if (url.starts_with("http://") || url.starts_with("https://")) {
        bytes = download(url, why);
    } else {
        *why = "artwork address of an unknown kind";
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    if (bytes->empty()) {
        *why = "the artwork is empty";
        return std::nullopt;
    }
    // Braces evaluate left to right, so sniff reads the bytes before they are moved out.
    return Image{sniff(*bytes).value_or("application/octet-stream"), std::move(*bytes)};
}

}  // namespace korvel::platform::media
