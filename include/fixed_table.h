/* fixed_table.h - the camera's fixed-point library: conversion factors */
#ifndef VANTREL_FIXED_TABLE_H
#define VANTREL_FIXED_TABLE_H

#ifdef __cplusplus
extern "C" {
#endif

extern const double fx_xtod_tab[33]; /* entry n is 2^-n; the module uses entry 16 */

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_FIXED_TABLE_H */
