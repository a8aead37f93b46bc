#!/usr/bin/env python3
"""Inputs of the native pipelines, made before any timing from a table's CSV file (header line first).

  native_inputs.py parts <table.csv> <folder>   the records in CSV files of 1000 each (no header), part.00000 ...
  native_inputs.py fixed <table.csv> <out>      fixed-width records for a Firebird external table; prints each
                                                column's width in bytes (a record's width includes none for a
                                                line end: Firebird reads records by their width alone)

A record's texts may hold line ends, so the records are split by the CSV reader, never by lines.
"""
import csv
import os
import sys


def records(path):
    with open(path, newline='', encoding='utf-8') as f:
        reader = csv.reader(f)
        next(reader)
        yield from reader


def parts(path, folder):
    os.makedirs(folder, exist_ok=True)
    out, writer = None, None
    for n, rec in enumerate(records(path)):
        if n % 1000 == 0:
            if out:
                out.close()
            out = open(os.path.join(folder, 'part.%05d' % (n // 1000)), 'w', newline='', encoding='utf-8')
            writer = csv.writer(out, lineterminator='\n')
        writer.writerow(rec)
    if out:
        out.close()


def fixed(path, out_path):
    encoded = [[v.encode() for v in rec] for rec in records(path)]
    widths = [max(1, max(len(rec[i]) for rec in encoded)) for i in range(len(encoded[0]))]
    with open(out_path, 'wb') as out:
        for rec in encoded:
            out.write(b''.join(v.ljust(widths[i]) for i, v in enumerate(rec)))
    print(' '.join(map(str, widths)))


if __name__ == '__main__':
    {'parts': parts, 'fixed': fixed}[sys.argv[1]](sys.argv[2], sys.argv[3])
