// module_peek.cpp - finds the module's internal state in its ELF symbol table
#include "module_peek.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include "bus_proxies.h"

namespace vantrel::test {

namespace {

// vantrel::bus_proxies, a reference to the proxies' record.
constexpr const char *PROXIES_SYMBOL = "_ZN7vantrel11bus_proxiesE";
// param_options in max_speed.cpp's anonymous namespace in vantrel.
constexpr const char *OPTIONS_SYMBOL = "_ZN7vantrel12_GLOBAL__N_113param_optionsE";

// The value of a symbol in the file's .symtab, 0 if absent.
ElfW(Addr) symbol_value(const std::vector<char> &file, const char *name)
{
	// A file that could not be opened or read arrives as an empty vector, so this check also
	// covers that case.
	if (file.size() < sizeof(ElfW(Ehdr)))
		return 0;
	ElfW(Ehdr) header;
	std::memcpy(&header, file.data(), sizeof(header));
	// Without section headers, or with a table that runs past the end of the file, there is
	// nothing to search, and the copy below would read outside the buffer.
	if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shoff == 0
	    || header.e_shoff + size_t(header.e_shnum) * sizeof(ElfW(Shdr)) > file.size())
		return 0;

	std::vector<ElfW(Shdr)> sections(header.e_shnum);
	std::memcpy(sections.data(), file.data() + header.e_shoff,
		    sections.size() * sizeof(ElfW(Shdr)));
	for (const ElfW(Shdr) & section : sections) {
		// In a symbol table section, sh_link is the index of the section that holds its names, so
		// it must be a valid index before it is used.
		if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size())
			continue;
		const ElfW(Shdr) &strings = sections[section.sh_link];
		if (section.sh_offset + section.sh_size > file.size()
		    || strings.sh_offset + strings.sh_size > file.size())
			return 0;
		const size_t count = section.sh_size / sizeof(ElfW(Sym));
		for (size_t i = 0; i < count; ++i) {
			ElfW(Sym) symbol;
			std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof(symbol),
				    sizeof(symbol));
			if (symbol.st_name >= strings.sh_size)
				continue;
			const char *symbol_name = file.data() + strings.sh_offset + symbol.st_name;
			// The bound is what remains of the string table after st_name, which keeps the
			// comparison inside it even if the last name has no terminator.
			if (std::strncmp(symbol_name, name, strings.sh_size - symbol.st_name) == 0)
				return symbol.st_value;
		}
	}
	return 0;
}

// Passed through dl_iterate_phdr to find_object: address goes in, bias and found come out.
struct Search {
	uintptr_t address;
	ElfW(Addr) bias;
	bool found;
};

int find_object(struct dl_phdr_info *info, size_t, void *data)
{
	auto *search = static_cast<Search *>(data);
	for (int i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr) &phdr = info->dlpi_phdr[i];
		const uintptr_t begin = info->dlpi_addr + phdr.p_vaddr;
		// The range is half-open and uses p_memsz rather than p_filesz, so zero-initialised data
		// counts as part of the segment.
		if (phdr.p_type == PT_LOAD && search->address >= begin
		    && search->address < begin + phdr.p_memsz) {
			search->bias = info->dlpi_addr;
			search->found = true;
			// A nonzero return ends the iteration at the first object that contains the address.
			return 1;
		}
	}
	return 0;
}

// The run-time address of a symbol of the module, null when not found.
const void *module_symbol(const void *module_address, const char *name)
{
	Dl_info info;
	if (!dladdr(module_address, &info) || !info.dli_fname)
		return nullptr;
	std::ifstream stream(info.dli_fname, std::ios::binary);
	const std::vector<char> file((std::istreambuf_iterator<char>(stream)),
				     std::istreambuf_iterator<char>());
	const ElfW(Addr) value = symbol_value(file, name);
	if (!value)
		return nullptr;

	Search search { reinterpret_cast<uintptr_t>(module_address), 0, false };
	dl_iterate_phdr(find_object, &search);
	if (!search.found)
		return nullptr;
	// Symbol values in a shared object are relative to its load address: value 0x4010 with bias
	// 0x7f0000000000 gives 0x7f0000004010.
	return reinterpret_cast<const void *>(search.bias + value);
}

} // namespace

const int32_t *peek_coordinator_view(const void *module_address)
{
	const void *reference = module_symbol(module_address, PROXIES_SYMBOL);
	if (!reference)
		return nullptr;
	// The symbol is a reference, which is stored as a pointer, so it takes one more load to reach
	// the record. The result points into the live module and shows later changes too.
	return &(*static_cast<const BusProxies *const *>(reference))->coordinator_view;
}

const cli_options_t *peek_param_options(const void *module_address)
{
	return static_cast<const cli_options_t *>(module_symbol(module_address, OPTIONS_SYMBOL));
}

} // namespace vantrel::test
