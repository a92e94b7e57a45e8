#!/usr/bin/python3
"""Colour sources for the import tests, and the check of what the import made of them.

  colour_sources.py make DIR     writes palette8.dcm, palette16.dcm, ybr_full.dcm and
                                 ybr_full_planar.dcm (explicit little endian, uncompressed)
  colour_sources.py compare SRC OUT
                                 prints the largest difference between the colours pydicom
                                 gives for SRC (palette looked up, YBR converted) and the RGB
                                 pixels of OUT, then the photometric interpretation of OUT
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

ROWS, COLS = 24, 33  # an odd width: rows of odd length and a pad byte


def base(photometric, samples, bits):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality = "OT"
    ds.PatientName = "Colour^Source"
    ds.Rows, ds.Columns = ROWS, COLS
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    if samples == 3:
        ds.PlanarConfiguration = 0
    return ds


def palette(bits):
    ds = base("PALETTE COLOR", 1, bits)
    entries = 256 if bits == 8 else 4096
    first = 0 if bits == 8 else 100
    i = np.arange(entries, dtype=np.uint32)
    red = (i * 65535 // (entries - 1)).astype("<u2")
    green = ((entries - 1 - i) * 65535 // (entries - 1)).astype("<u2")
    blue = ((i * 7919) % 65536).astype("<u2")
    for colour, table in (("Red", red), ("Green", green), ("Blue", blue)):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries % 65536, first, 16])
        setattr(ds, colour + "PaletteColorLookupTableData", table.tobytes())
    y, x = np.mgrid[0:ROWS, 0:COLS]
    index = (first + (x * 37 + y * 11) % entries).astype(np.uint8 if bits == 8 else "<u2")
    ds.PixelData = index.tobytes() + (b"\0" if index.nbytes % 2 else b"")
    return ds


def ybr(planar):
    ds = base("YBR_FULL", 3, 8)
    y, x = np.mgrid[0:ROWS, 0:COLS]
    rgb = np.stack([(x * 7) % 256, (y * 10 + 30) % 256, (x * y) % 256], axis=-1).astype(np.uint8)
    data = convert_color_space(rgb, "RGB", "YBR_FULL")
    ds.PlanarConfiguration = planar
    raw = (data.transpose(2, 0, 1) if planar else data).tobytes()
    ds.PixelData = raw + (b"\0" if len(raw) % 2 else b"")
    return ds


def source_rgb(ds):
    arr = ds.pixel_array
    pi = ds.PhotometricInterpretation
    if pi == "PALETTE COLOR":
        return (apply_color_lut(arr, ds) >> 8).astype(np.int32)
    if pi.startswith("YBR_FULL"):
        return convert_color_space(arr, "YBR_FULL", "RGB").astype(np.int32)
    return arr.astype(np.int32)


def main():
    if sys.argv[1] == "make":
        folder = sys.argv[2]
        palette(8).save_as(folder + "/palette8.dcm", write_like_original=False)
        palette(16).save_as(folder + "/palette16.dcm", write_like_original=False)
        ybr(0).save_as(folder + "/ybr_full.dcm", write_like_original=False)
        ybr(1).save_as(folder + "/ybr_full_planar.dcm", write_like_original=False)
        return 0
    src = pydicom.dcmread(sys.argv[2])
    out = pydicom.dcmread(sys.argv[3])
    a, b = source_rgb(src), out.pixel_array.astype(np.int32)
    if a.shape != b.shape:
        print("shape", a.shape, b.shape)
        return 1
    print(int(np.abs(a - b).max()), out.PhotometricInterpretation)
    return 0


if __name__ == "__main__":
    sys.exit(main())
