#pragma once

// Quote blocks of a few hundred kilobytes pass through the program every second. By default
// glibc maps each such block fresh from the system and unmaps it when it is freed (or trims
// the heap top soon after), so every block pays a page fault for every page. Keeping them in
// the heap costs a few megabytes of memory and saves that work. Called once at start-up.
void KeepHeapForQuoteBlocks();
