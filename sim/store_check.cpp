// Stores: Unicorn 2.0.1 keeps no dirty-page state, so its TLB holds every
// page of RAM as "not dirty" for good and every guest store (SWL and SWR
// byte by byte) goes through the library's check for translated code on
// the page, which allocates and frees a tree of pages each time: about
// 1,300 host instructions, most of the stub's run. The library makes that
// check through its own exported functions, so the board defines them: a
// store to a page on which no code has run is let through at once, as no
// translation can exist there; every other call goes on to the library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "sim/board_impl.h"

namespace sim {

// Defined here, not in board.cpp: run() refers to it, so every program that
// runs a board links this file from the library, and with it the functions
// below that stand in for the emulator's own.
constinit thread_local Board::Impl* running = nullptr;

}  // namespace sim

// The library's check for translated code on a stored-to page, as Unicorn
// 2.0.1 calls it for the MIPS32 little-endian core: collect and lock the
// pages of [start, end), invalidate what the store overlaps, unlock. For a
// store to a page without code the board answers with an empty collection
// of its own and nothing is looked up. Built against 2.0.1 only: other
// versions keep their dirty pages themselves, and their internals differ.
#if UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1
namespace sim {
namespace {

char no_pages;  // the empty collection

template <typename Function>
Function* library_function(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "corvane-sim: the emulator library has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(f);
}

}  // namespace
}  // namespace sim

extern "C" {

void* page_collection_lock_mipsel(uc_engine* uc, uint64_t start, uint64_t end) {
  static auto* library = sim::library_function<void*(uc_engine*, uint64_t, uint64_t)>(
      "page_collection_lock_mipsel");
  const sim::Board::Impl* board = sim::running;
  if (board && board->uc == uc && board->store_misses_code(start, end)) return &sim::no_pages;
  return library(uc, start, end);
}

void tb_invalidate_phys_page_fast_mipsel(uc_engine* uc, void* pages, uint64_t start, int size,
                                         uintptr_t return_address) {
  static auto* library = sim::library_function<void(uc_engine*, void*, uint64_t, int, uintptr_t)>(
      "tb_invalidate_phys_page_fast_mipsel");
  if (pages == &sim::no_pages) return;
  library(uc, pages, start, size, return_address);
}

void page_collection_unlock_mipsel(void* pages) {
  static auto* library =
      sim::library_function<void(void*)>("page_collection_unlock_mipsel");
  if (pages == &sim::no_pages) return;
  library(pages);
}

}  // extern "C"
#endif
