# An enhanced CT for the tests, made by pydicom (without numpy), with its rescale and window
# where a case puts them.
#
#   enhanced_ct.py OUT ROWS COLUMNS IMPLICIT UNDEFINED PIXELS TOP SHARED OWN...
#
# TOP, SHARED and each OWN (one per frame) are "intercept,slope,centre,width" or "-" for none;
# IMPLICIT and UNDEFINED are 1 or 0 (implicit VR; every sequence and item of undefined length);
# PIXELS is "ramp" (each row 0, 10, 20, ...) or "steps" ((i * 61) % 4096 over all frames).
# Prints a line per frame as pydicom reads the file back: the window centre and width and the
# frame's values, each taken from the frame's own groups, else the shared groups, else the top.
import struct
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

out, rows, columns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
implicit, undefined, pixels = sys.argv[4] == "1", sys.argv[5] == "1", sys.argv[6]


def values(text):
    return None if text == "-" else tuple(text.split(","))


top, shared, own = values(sys.argv[7]), values(sys.argv[8]), [values(v) for v in sys.argv[9:]]
count = len(own)
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2.1"
ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, implicit
ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.Modality = "CT"
ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL", "NONE"]
ds.Rows, ds.Columns, ds.NumberOfFrames = rows, columns, count
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
if top:
    ds.RescaleIntercept, ds.RescaleSlope, ds.WindowCenter, ds.WindowWidth = top


def groups(intercept, slope, centre, width):
    g = Dataset()
    t = Dataset()
    t.RescaleIntercept, t.RescaleSlope, t.RescaleType = intercept, slope, "HU"
    v = Dataset()
    v.WindowCenter, v.WindowWidth = centre, width
    g.PixelValueTransformationSequence = Sequence([t])
    g.FrameVOILUTSequence = Sequence([v])
    return g


frames = []
for k in range(count):
    f = Dataset()
    c = Dataset()
    c.FrameAcquisitionNumber = k + 1
    f.FrameContentSequence = Sequence([c])
    if own[k]:
        f.update(groups(*own[k]))
    frames.append(f)
ds.SharedFunctionalGroupsSequence = Sequence([groups(*shared) if shared else Dataset()])
ds.PerFrameFunctionalGroupsSequence = Sequence(frames)
if undefined:
    for elem in ds.iterall():
        if elem.VR == "SQ":
            elem.is_undefined_length = True
            for item in elem.value:
                item.is_undefined_length_sequence_item = True
size = rows * columns
if pixels == "ramp":
    raw = [(i % columns) * 10 for i in range(size * count)]
else:
    raw = [(i * 61) % 4096 for i in range(size * count)]
ds.PixelData = struct.pack("<%dH" % (size * count), *raw)
ds.save_as(out, write_like_original=False)

back = pydicom.dcmread(out)


def find(k, seq, name):
    for g in (back.PerFrameFunctionalGroupsSequence[k], back.SharedFunctionalGroupsSequence[0]):
        if seq in g and name in g[seq].value[0]:
            return float(g[seq].value[0][name].value)
    return float(back[name].value) if name in back else None


stored = struct.unpack("<%dH" % (size * count), back.PixelData)
for k in range(count):
    slope = find(k, "PixelValueTransformationSequence", "RescaleSlope")
    intercept = find(k, "PixelValueTransformationSequence", "RescaleIntercept")
    centre = find(k, "FrameVOILUTSequence", "WindowCenter")
    width = find(k, "FrameVOILUTSequence", "WindowWidth")
    if None in (slope, intercept, centre, width):
        print("none")
        continue
    shown = [int(v * slope + intercept) for v in stored[size * k:size * (k + 1)]]
    print(int(centre), int(width), " ".join(str(v) for v in shown))
