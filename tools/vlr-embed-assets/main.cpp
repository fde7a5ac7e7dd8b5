// Build-time tool: turns the front end's build folder into a C++ source file
// holding every file as one brotli stream, plus the CSP hashes of the scripts.
//
//   vlr-embed-assets --symbol NAME --out FILE.cpp DIR [FALLBACK_DIR...]
//
// The first DIR that holds an index.html is embedded. The output is rewritten
// only when its content would change, so an unchanged front end costs no
// recompilation; a fingerprint of the inputs lets it skip the compression too.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;  // "/" + relative path with "/" separators
  std::string bytes;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

std::string sha256_base64(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out(b64);
  g_free(b64);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                           reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string c_string_lines(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16);
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 48 == 0) out += i ? "\"\n    \"" : "    \"";
    auto b = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += bytes.empty() ? "    \"\"" : "\"";
  return out;
}

std::string c_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int usage() {
  std::cerr << "usage: vlr-embed-assets --symbol NAME --out FILE.cpp DIR [FALLBACK_DIR...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string symbol, out_path;
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--symbol" && i + 1 < argc) {
      symbol = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      dirs.emplace_back(a);
    } else {
      return usage();
    }
  }
  if (symbol.empty() || out_path.empty() || dirs.empty()) return usage();

  fs::path root;
  for (const auto& d : dirs) {
    std::error_code ec;
    if (!d.empty() && fs::is_regular_file(d / "index.html", ec)) {
      root = d;
      break;
    }
  }
  if (root.empty()) {
    std::cerr << "vlr-embed-assets: no folder with an index.html among the inputs\n";
    return 1;
  }

  std::vector<Input> inputs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto rel = fs::relative(it->path(), root).generic_string();
    if (rel.empty() || rel[0] == '.' || rel.find("/.") != std::string::npos) continue;
    Input in{"/" + rel, {}};
    if (!read_file(it->path(), in.bytes)) {
      std::cerr << "vlr-embed-assets: cannot read " << it->path() << "\n";
      return 1;
    }
    inputs.push_back(std::move(in));
  }
  if (ec) {
    std::cerr << "vlr-embed-assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

  // Fingerprint of everything that shapes the output.
  // Bump kFormat when the generated code changes shape.
  constexpr const char* kFormat = "2";
  std::string all = std::string(kFormat) + "\n" + symbol + "\n";
  for (const auto& in : inputs) all += in.key + "\n" + sha256_hex(in.bytes) + "\n";
  const std::string fingerprint = "// fingerprint " + sha256_hex(all) + "\n";
  {
    std::string existing;
    if (read_file(out_path, existing) && existing.rfind(fingerprint, 0) == 0) return 0;
  }

  std::vector<std::string> hashes;
  std::ostringstream src;
  src << fingerprint
      << "// Generated by vlr-embed-assets from the front end's build output. Do not edit.\n"
      << "#include \"shell/assets.hpp\"\n\nnamespace {\n\n";
  std::size_t total_plain = 0, total_packed = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string packed;
    if (!compress(inputs[i].bytes, packed)) {
      std::cerr << "vlr-embed-assets: brotli failed for " << inputs[i].key << "\n";
      return 1;
    }
    total_plain += inputs[i].bytes.size();
    total_packed += packed.size();
    src << "// " << inputs[i].key << " (" << inputs[i].bytes.size() << " -> " << packed.size() << ")\n"
        << "const char kData" << i << "[] =\n" << c_string_lines(packed) << ";\n\n";
    auto& key = inputs[i].key;
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0)
      hashes.push_back("'sha256-" + sha256_base64(inputs[i].bytes) + "'");
  }
  std::sort(hashes.begin(), hashes.end());
  src << "const vlr::shell::EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < inputs.size(); ++i)
    src << "    {" << c_quoted(inputs[i].key) << ", reinterpret_cast<const unsigned char*>(kData" << i
        << "), sizeof kData" << i << " - 1, " << inputs[i].bytes.size() << "},\n";
  src << "};\n\nconst std::string_view kScriptHashes[] = {\n";
  for (auto& h : hashes) src << "    " << c_quoted(h) << ",\n";
  if (hashes.empty()) src << "    \"\",\n";
  src << "};\n\n}  // namespace\n\nnamespace vlr::shell {\n\n"
      << "const AssetTable& " << symbol << "() {\n"
      << "  static const AssetTable table{std::span<const EmbeddedAsset>(kAssets),\n"
      << "                                std::span<const std::string_view>(kScriptHashes, "
      << hashes.size() << ")};\n"
      << "  return table;\n}\n\n}  // namespace vlr::shell\n";

  std::string text = src.str();
  fs::path tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "vlr-embed-assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path, ec);
  if (ec) {
    std::cerr << "vlr-embed-assets: cannot replace " << out_path << ": " << ec.message() << "\n";
    return 1;
  }
  std::cerr << "vlr-embed-assets: " << inputs.size() << " assets from " << root.string() << ", " << total_plain
            << " -> " << total_packed << " bytes\n";
  return 0;
}
