# The occlusion-bake benchmark scene of nimbal_bench_bake, baked by the
# reference path tracer for a side-by-side timing (bench/bake-compare.sh).
# Run inside the reference's own Python, in the background:
#   blender -b --factory-startup --python-exit-code 2 -P bench/cycles-bake.py -- [side] [threads] [texels FILE]
# Prints one line as nimbal_bench_bake does,
#   bake <seconds> s covered <texels> mean <occlusion>
# with the wall time of the bake call alone (scene sync, acceleration
# structure and sampling; not the start-up nor the scene's construction).
# The scene is ours, coordinate for coordinate: the displaced sphere of
# 256 x 128 segments with its UV seam, the analytic normals our scene uses
# (set as custom normals, so both bakers shade about the same normals), and
# the ground of two triangles at y = -1.1. The bake: 64 samples of one
# cosine-weighted occlusion ray each, occluders up to distance 1, no
# adaptive sampling, no denoising, no margin. A texel counts as covered
# where the bake wrote it (alpha 1). `texels FILE` writes the baked values
# as raw 32-bit floats, row by row, uncovered texels 0, as
# `nimbal_bench_bake --texels` does.
# Both bakers cover the same texels. Where a texel's centre falls on one of
# the zero-area triangles at the poles, the reference bakes 1 (unoccluded),
# which lifts its mean by about 0.003 at side 1024; over the other texels
# the two means differ by about 0.0015.
import math
import sys
import time

import bpy
import numpy as np

NU, NV = 256, 128


USAGE = "usage: cycles-bake.py -- [side 16..4096] [threads, 0 for all] [texels FILE]"


def arguments():
    """Side, threads and texel file; anything else is refused, not ignored."""
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    texels = None
    if len(argv) > 2:
        if len(argv) != 4 or argv[2] != "texels":
            raise SystemExit("unexpected arguments %s; %s" % (" ".join(argv[2:]), USAGE))
        texels = argv[3]
    try:
        side = int(argv[0]) if len(argv) > 0 else 1024
        threads = int(argv[1]) if len(argv) > 1 else 0
    except ValueError as error:
        raise SystemExit("%s; %s" % (error, USAGE))
    if not 16 <= side <= 4096 or threads < 0:
        raise SystemExit(USAGE)
    return side, threads, texels


def bumpy_point(theta, phi):
    r = 1.0 + 0.05 * math.sin(20.0 * theta) * math.sin(20.0 * phi)
    return (r * math.sin(theta) * math.cos(phi), r * math.cos(theta), r * math.sin(theta) * math.sin(phi))


def sphere_mesh():
    """The displaced sphere with its seam column, UVs (i/nu, j/nv) and the
    normals of its surface by central differences (the axis at the poles)."""
    verts, normals, uvs = [], [], []
    h = 1e-5
    for j in range(NV + 1):
        for i in range(NU + 1):
            theta = math.pi * j / NV
            phi = 2.0 * math.pi * (i % NU) / NU
            verts.append(bumpy_point(theta, phi))
            t = min(max(theta, h), math.pi - h)
            a = np.subtract(bumpy_point(t, phi + h), bumpy_point(t, phi - h))
            b = np.subtract(bumpy_point(t + h, phi), bumpy_point(t - h, phi))
            n = np.cross(a, b)
            normals.append(tuple(n / np.linalg.norm(n)))
            uvs.append((i / NU, j / NV))
    faces = []
    for j in range(NV):
        for i in range(NU):
            a = j * (NU + 1) + i
            b, c, d = a + 1, a + NU + 2, a + NU + 1
            faces += [(a, b, c), (a, c, d)]
    mesh = bpy.data.meshes.new("sphere")
    mesh.from_pydata(verts, [], faces)
    uv = mesh.uv_layers.new(name="uv")
    loop_vertices = np.empty(len(mesh.loops), dtype=np.int64)
    mesh.loops.foreach_get("vertex_index", loop_vertices)
    uv.data.foreach_set("uv", np.asarray(uvs, dtype=np.float32)[loop_vertices].ravel())
    mesh.polygons.foreach_set("use_smooth", np.ones(len(mesh.polygons), dtype=bool))
    mesh.use_auto_smooth = True
    mesh.normals_split_custom_set_from_vertices(normals)
    return mesh


def ground_mesh():
    mesh = bpy.data.meshes.new("ground")
    mesh.from_pydata([(-3, -1.1, -3), (-3, -1.1, 3), (3, -1.1, 3), (3, -1.1, -3)], [], [(0, 1, 2), (0, 2, 3)])
    return mesh


def main():
    side, threads, texels = arguments()
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 64
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.render.threads_mode = "FIXED" if threads > 0 else "AUTO"
    if threads > 0:
        scene.render.threads = threads
    scene.world = bpy.data.worlds.new("world")
    scene.world.light_settings.distance = 1.0

    image = bpy.data.images.new("occlusion", side, side, alpha=True, float_buffer=True)
    image.generated_color = (0.0, 0.0, 0.0, 0.0)
    material = bpy.data.materials.new("bake")
    material.use_nodes = True
    node = material.node_tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    material.node_tree.nodes.active = node

    sphere = bpy.data.objects.new("sphere", sphere_mesh())
    sphere.data.materials.append(material)
    ground = bpy.data.objects.new("ground", ground_mesh())
    for obj in (sphere, ground):
        scene.collection.objects.link(obj)
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    scene.camera = camera
    bpy.context.view_layer.objects.active = sphere
    sphere.select_set(True)

    start = time.perf_counter()
    result = bpy.ops.object.bake(type="AO", margin=0, use_clear=False)
    seconds = time.perf_counter() - start
    if "FINISHED" not in result:
        raise SystemExit("the reference's bake failed: %s" % (result,))

    pixels = np.empty(side * side * 4, dtype=np.float32)
    image.pixels.foreach_get(pixels)
    pixels = pixels.reshape(side * side, 4)
    covered = pixels[:, 3] > 0.5
    values = np.where(covered, pixels[:, 0], 0.0).astype(np.float32)
    count = int(covered.sum())
    mean = float(values[covered].astype(np.float64).mean()) if count else 0.0
    if texels:
        # The image's rows run from v = 0 up, as our texture's do.
        values.tofile(texels)
    print("bake %.3f s covered %d mean %.6f" % (seconds, count, mean), flush=True)


main()
