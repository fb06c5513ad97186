#include "client/png_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "common/version.h"

#ifndef KWART_INSTALL_LIBDIR
#define KWART_INSTALL_LIBDIR "lib"
#endif

namespace kwart {
namespace {

std::string running_program() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> png_module_places(const std::string& program) {
  if (program.empty()) return {};
  const std::string bin = parent_of(program);
  const std::string libdir = KWART_INSTALL_LIBDIR;
  const std::string installed = libdir.starts_with('/') ? libdir : parent_of(bin) + "/" + libdir;
  return {bin + "/" + png_module_file, installed + "/kwart/plugins/" + png_module_file};
}

PngWriter load_png_module() {
  for (const std::string& place : png_module_places(running_program())) {
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    using VersionFunction = const char* (*)();
    const auto version = reinterpret_cast<VersionFunction>(::dlsym(module, png_module_version));
    const auto writer = reinterpret_cast<PngWriter>(::dlsym(module, png_module_writer));
    if (version && writer && std::strcmp(version(), program_version) == 0) return writer;
    ::dlclose(module);
  }
  return nullptr;
}

}  // namespace kwart
